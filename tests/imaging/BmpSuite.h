// The BMP suite: its good files with the reference rendering each one must
// equal, shared by the tests of the BMP reader and of the picture loaders.
#pragma once

#include <string>
#include <utility>

namespace testing_bmpsuite {

inline const std::string kSuite = std::string(OV_TESTDATA_DIR) + "/bmpsuite/";

// (file in g/, reference in reference/), both without ".bmp" / ".png". The
// OS/2 header of g/pal8os2 is not one the reader accepts: it is refused.
inline constexpr std::pair<const char*, const char*> kGoodFiles[] = {
    {"pal1", "pal1"},       {"pal1wb", "pal1"},        {"pal1bg", "pal1bg"},      {"pal4", "pal4"},
    {"pal4gs", "pal4gs"},   {"pal4rle", "pal4"},       {"pal8", "pal8"},          {"pal8-0", "pal8"},
    {"pal8gs", "pal8gs"},   {"pal8rle", "pal8"},       {"pal8w126", "pal8w126"},  {"pal8w125", "pal8w125"},
    {"pal8w124", "pal8w124"}, {"pal8topdown", "pal8"}, {"pal8nonsquare", "pal8nonsquare-e"},
    {"pal8v4", "pal8"},     {"pal8v5", "pal8"},        {"rgb16", "rgb16"},        {"rgb16bfdef", "rgb16"},
    {"rgb16-565", "rgb16-565"}, {"rgb16-565pal", "rgb16-565"}, {"rgb24", "rgb24"}, {"rgb24pal", "rgb24"},
    {"rgb32", "rgb24"},     {"rgb32bfdef", "rgb24"},   {"rgb32bf", "rgb24"},
};

}  // namespace testing_bmpsuite
