// What `make install` gives the desktop: the applications menu's entry,
// valid by desktop-file-validate, the AppStream metainfo that launches it,
// and the icons at every size, drawn from the PC font at build time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/HeadlessRun.h"
#include "support/Xvfb.h"

namespace {

using namespace tallybot::testing;
namespace fs = std::filesystem;

// The width and height a PNG's header gives, or 0x0.
std::pair<unsigned, unsigned> pngSize(const std::string& data)
{
    // A PNG starts with an 8-byte signature, then the first chunk's length and its type, IHDR, at
    // byte 12. Width and height follow at 16 and 20, hence the least size of 24. Other data gives
    // 0x0, which equals no size asked for.
    if (data.size() < 24 || data.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || data.compare(12, 4, "IHDR") != 0)
        return {0, 0};
    // Four bytes, highest first: 0, 0, 1, 0 give 256. The cast matters from 0x80 up, as in the
    // width of the 128 icon, where a signed char would fill the upper bits with ones.
    auto big = [&](std::size_t at) {
        unsigned v = 0;
        for (std::size_t i = 0; i < 4; ++i)
            v = v << 8 | static_cast<unsigned char>(data[at + i]);
        return v;
    };
    return {big(16), big(20)};
}

TEST(DesktopEntry, InstallsAValidEntryAndItsIcons)
{
    ScratchDir prefix;
    const std::string build = fs::path(TALLYBOT_BINARY).parent_path().string();
    const std::string install = "cmake --install '" + build + "' --prefix '" + prefix.path() + "' >/dev/null";
    ASSERT_EQ(std::system(install.c_str()), 0);

    const std::string entry = prefix / "share/applications/io.github.tallybot.tallybot.desktop";
    const std::string text = readWhole(entry);
    EXPECT_NE(text.find("\nExec=tallybot --window\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nCategories=Game;ArcadeGame;\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nIcon=tallybot\n"), std::string::npos) << text;
    if (!onPath("desktop-file-validate"))
        ADD_FAILURE() << "desktop-file-validate is missing (bash tools/deps.sh window)";
    else
        EXPECT_EQ(std::system(("desktop-file-validate '" + entry + "'").c_str()), 0);

    for (unsigned size : {16u, 22u, 24u, 32u, 48u, 64u, 128u, 256u}) {
        const std::string icon =
            prefix / ("share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/apps/tallybot.png");
        EXPECT_EQ(pngSize(readWhole(icon)), std::make_pair(size, size)) << icon;
    }
    // The software centre's entry (AppStream): a reverse-DNS id, and the
    // desktop entry it launches is the one installed, named after that id.
    const std::string id = "io.github.tallybot.tallybot";
    const std::string metainfo = readWhole(prefix / ("share/metainfo/" + id + ".metainfo.xml"));
    EXPECT_NE(metainfo.find("<id>" + id + "</id>"), std::string::npos) << metainfo;
    const std::string tag = "<launchable type=\"desktop-id\">";
    const std::size_t from = metainfo.find(tag);
    ASSERT_NE(from, std::string::npos) << metainfo;
    const std::size_t to = metainfo.find("</launchable>", from);
    ASSERT_NE(to, std::string::npos) << metainfo;
    const std::string launched = metainfo.substr(from + tag.size(), to - from - tag.size());
    EXPECT_EQ(launched, id + ".desktop");
    EXPECT_TRUE(fs::is_regular_file(prefix / ("share/applications/" + launched))) << launched;

    const std::string svg = readWhole(prefix / "share/icons/hicolor/scalable/apps/tallybot.svg");
    EXPECT_NE(svg.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos) << svg;
    EXPECT_NE(svg.find("fill=\"#FFFF55\""), std::string::npos);
}

} // namespace
