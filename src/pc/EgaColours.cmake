# Turns the VGA's colours (web/ega-colours.hex: for each 6-bit EGA palette
# value 00 to 3F in order, the colour RRGGBB it shows) into the header
# pc/EgaColours.h, at build time:
#   cmake -DTABLE=path/to/ega-colours.hex -DOUT=EgaColours.h -P EgaColours.cmake
file(STRINGS ${TABLE} lines REGEX "^[0-9A-Fa-f][0-9A-Fa-f] [0-9A-Fa-f]+$")
set(rows "")
set(count 0)
foreach(line ${lines})
  string(SUBSTRING "${line}" 0 2 value)
  string(SUBSTRING "${line}" 3 -1 colour)
  string(LENGTH "${colour}" length)
  math(EXPR actual "0x${value}")
  if(NOT length EQUAL 6 OR NOT actual EQUAL count)
    message(FATAL_ERROR "${TABLE}: the line of ${value} is not the colour RRGGBB of ${count}")
  endif()
  string(APPEND rows "    0x${colour}u, // ${value}\n")
  math(EXPR count "${count} + 1")
endforeach()
if(NOT count EQUAL 64)
  message(FATAL_ERROR "${TABLE}: ${count} colours, not 64")
endif()
file(WRITE ${OUT}.new "#pragma once\n"
  "// The VGA's colours (web/ega-colours.hex), made at build time by EgaColours.cmake:\n"
  "// 0xRRGGBB for each 6-bit EGA palette value.\n"
  "#include <cstdint>\n\n"
  "namespace tallybot {\n\n"
  "inline constexpr std::uint32_t EgaColours[64] = {\n${rows}};\n\n"
  "} // namespace tallybot\n")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
