# Turns the glyph table of the PC's font (the page's cp437-8x16.hex) into a
# C++ source holding it as an array, at build time:
#   cmake -DFONT=path/to/cp437-8x16.hex -DOUT=GlyphTable.cpp -P GlyphTable.cmake
# Every code 00 to FF must have its line of 16 bytes.
file(STRINGS ${FONT} lines REGEX "^[0-9A-Fa-f][0-9A-Fa-f] [0-9A-Fa-f]+$")
set(rows "")
set(count 0)
foreach(line ${lines})
  string(SUBSTRING "${line}" 0 2 code)
  string(SUBSTRING "${line}" 3 -1 dots)
  string(LENGTH "${dots}" length)
  if(NOT length EQUAL 32)
    message(FATAL_ERROR "${FONT}: the glyph of ${code} is not 16 bytes")
  endif()
  math(EXPR expected "${count}" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR actual "0x${code}" OUTPUT_FORMAT HEXADECIMAL)
  if(NOT expected EQUAL actual)
    message(FATAL_ERROR "${FONT}: the glyphs are not in order at ${code}")
  endif()
  string(REGEX REPLACE "([0-9A-Fa-f][0-9A-Fa-f])" "0x\\1," bytes "${dots}")
  string(APPEND rows "    ${bytes} // ${code}\n")
  math(EXPR count "${count} + 1")
endforeach()
if(NOT count EQUAL 256)
  message(FATAL_ERROR "${FONT}: ${count} glyphs, not 256")
endif()
file(WRITE ${OUT}.new "// The glyph table of the PC font (web/font/cp437-8x16.hex), made at build time by GlyphTable.cmake.\n"
  "#include \"hosts/window/Glyphs.h\"\n\n"
  "namespace tallybot {\n\n"
  "const std::array<std::uint8_t, 256 * 16> vgaGlyphs = {\n${rows}};\n\n"
  "} // namespace tallybot\n")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
