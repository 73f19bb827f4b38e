// Colour filters: each filter and a chain over the identity table against a
// numpy per-cell model, the rules' edge cases, loading and reloading from
// "Filter" nodes, chain kinds and revision keys, and bad key values.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <initializer_list>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ovException.h"
#include "foundation/ovIni.h"
#include "foundation/ovLocal.h"
#include "imaging/ovPropUtils.h"
#include "imaging/ImagingTools.h"
#include "show/ovVekObjectFilters.h"

namespace in_ovVekObjectFiltersTest {

namespace {

using namespace testing_imaging;
using TKeys = std::vector<std::pair<const char16_t*, const char16_t*>>;

const std::string kPython = "/usr/bin/python3";

// Builds a node of class "Filter" in memory. Its name selects the filter in CreateFilter, and a
// key given twice would end up with its last value.
TRef<TIniObject> Node(const char16_t* name, const TKeys& keys) {
  TRef<TIniObject> node = TIniObject::Create(name, u"Filter");
  for (const auto& [key, value] : keys) TIniItem::SetString(TIniList::GetOrAddItem(node.Get(), key), value);
  return node;
}

// A 32-bit table of width x rows cells with its own memory.
struct TTable {
  int32_t Width, Rows;
  // The cells start as zeros, so an alpha of 255 after a run can only come from a filter.
  std::vector<uint8_t> Cells;
  TTable(int32_t width, int32_t rows) : Width(width), Rows(rows), Cells(static_cast<size_t>(width) * rows * 4) {}
  // The row pointers lead into Cells, so the result is valid only while this table lives and its
  // vector is not resized.
  TLockedLUT Lock() {
    TLockedLUT lut;
    for (int32_t y = 0; y < Rows; ++y) lut.RowStarts.push_back(Cell(0, y));
    return lut;
  }
  // Bytes of a cell are blue, green, red, alpha. The index is computed in size_t and scaled by the
  // four bytes of a cell.
  uint8_t* Cell(int32_t x, int32_t y) { return &Cells[(static_cast<size_t>(y) * Width + x) * 4]; }
};

// Spreads the steps 0 to 31 over the whole byte range: 0 gives 0, 1 gives 8, and 31 gives 248 + 7
// = 255.
int32_t Level(int32_t n) { return 8 * n + n / 4; }

// Blue along x, green along y mod 32, red along y div 32; alpha 0 so that the
// filters' 255 shows.
TTable Identity() {
  // The 32 x 1024 cells hold each combination of 32 blue, green and red levels once. Row 33, for
  // example, has green step 1 and red step 1, both of level 8.
  TTable t(32, 1024);
  for (int32_t y = 0; y < 1024; ++y)
    for (int32_t x = 0; x < 32; ++x) {
      uint8_t* p = t.Cell(x, y);
      p[0] = static_cast<uint8_t>(Level(x));
      p[1] = static_cast<uint8_t>(Level(y % 32));
      p[2] = static_cast<uint8_t>(Level(y / 32));
      p[3] = 0;
    }
  return t;
}

// The filters of the nodes as a chain in list order (the last node first),
// as a key frame builds it.
TRef<TObjectFilter> Chain(const std::vector<TRef<TIniObject>>& nodes) {
  TRef<TObjectFilter> chain;
  // For an unknown filter name CreateFilter returns null, and Prepend then hands the chain back as
  // it was.
  for (const TRef<TIniObject>& n : nodes) chain = Prepend(CreateFilter(n.Get()), std::move(chain));
  return chain;
}

// Applies a chain of one-node filters to a one-cell table.
std::array<int, 3> ApplyToCell(const std::vector<TRef<TIniObject>>& nodes, int b, int g, int r) {
  TTable t(1, 1);
  uint8_t* p = t.Cell(0, 0);
  p[0] = static_cast<uint8_t>(b), p[1] = static_cast<uint8_t>(g), p[2] = static_cast<uint8_t>(r);
  TRef<TObjectFilter> chain = Chain(nodes);
  // Runs the chain over a table of one row and one cell; the result is read through p, which still
  // points into the table.
  ApplyChainToLUT(chain.Get(), t.Lock(), 1, 1);
  return {p[0], p[1], p[2]};
}

}  // namespace

TEST(ovVekObjectFiltersOracle, IdentityTableMatchesNumpyModel) {
  if (access(kPython.c_str(), X_OK) != 0) GTEST_SKIP() << "no Debian python3";
  TempDir dir;
  ASSERT_TRUE(dir.Ok());
  const std::string out = dir.File("filters.txt");
  // The script gets no input. It prints a case name followed by blue, green and red for each cell,
  // one case after the other.
  ASSERT_TRUE(RunProgram({kPython, OV_SOURCE_DIR "/tests/show/filter_oracle.py"}, out)) << "numpy model failed";
  const Bytes text = ReadFileBytes(out);
  std::istringstream lines(std::string(text.begin(), text.end()));

  const TKeys color = {{u"Color", u"#C08040"}};
  // The keys must match the names the script prints. Names starting with "ramp-" also choose the
  // other table shape below.
  const std::map<std::string, std::vector<TRef<TIniObject>>> cases = {
      {"linear", {Node(u"TestLinear", {{u"k", u"0.7"}, {u"d", u"0.1"}})}},
      {"bright", {Node(u"BrightContrast", {{u"bright", u"40"}})}},
      {"contrast", {Node(u"BrightContrast", {{u"Bright", u"-20"}, {u"Contrast", u"60"}})}},
      {"lowcontrast", {Node(u"brightcontrast", {{u"bright", u"10"}, {u"contrast", u"-100"}})}},
      {"invert", {Node(u"Invert", {})}},
      {"levels", {Node(u"Levels", {{u"Min", u"30"}, {u"Med", u"40"}, {u"Max", u"220"}})}},
      {"levelsdark", {Node(u"Levels", {{u"Med", u"-50"}})}},
      {"colorize", {Node(u"Colorization", {{u"Amount", u"70"}, {u"Color", u"#C08040"}})}},
      {"multiply", {Node(u"Colorisation2", {{u"Amount", u"55"}, {u"Color", u"192,128,64"}})}},
      {"double", {Node(u"Colorisation3", color)}},
      {"ramp-bright", {Node(u"BrightContrast", {{u"bright", u"-35"}, {u"contrast", u"45"}})}},
      {"ramp-levels", {Node(u"Levels", {{u"Min", u"12"}, {u"Med", u"70"}, {u"Max", u"250"}})}},
      {"ramp-chain",
       {Node(u"BrightContrast", {{u"bright", u"20"}, {u"contrast", u"-40"}}),
        Node(u"Levels", {{u"Min", u"40"}, {u"Med", u"-60"}, {u"Max", u"200"}}), Node(u"Invert", {})}},
      {"chain",
       {Node(u"BrightContrast", {{u"bright", u"15"}, {u"contrast", u"30"}}),
        Node(u"Levels", {{u"Min", u"20"}, {u"Med", u"-30"}, {u"Max", u"240"}}),
        Node(u"Colorization", {{u"Amount", u"80"}, {u"Color", u"155,130,99"}})}},
  };
  // The plain linear rule has no registry name of its own.
  RegisterFilter([] { return TRef<TObjectFilter>(MakeRef<TLinearGenerator>()); }, u"TestLinear", u"");

  std::string name;
  int checked = 0;
  // The script decides the order of the cases. Each pass has to read exactly its own cells, or the
  // next name would be taken from the middle of the numbers.
  while (lines >> name) {
    SCOPED_TRACE(name);
    // Stops here on an unknown name, since the lookup further down would throw.
    ASSERT_TRUE(cases.count(name));
    // The ramp is one row of 256 cells in a table of 16 rows: the filters
    // rewrite row 0 and copy it down.
    const bool ramp = name.rfind("ramp-", 0) == 0;
    TTable table = ramp ? TTable(256, 16) : Identity();
    if (ramp) {
      // A grey ramp: cell i holds i in all three colours, so each possible byte value is tested
      // once.
      for (int32_t i = 0; i < 256; ++i) table.Cell(i, 0)[0] = table.Cell(i, 0)[1] = table.Cell(i, 0)[2] = static_cast<uint8_t>(i);
    }
    TRef<TObjectFilter> chain = Chain(cases.at(name));
    ASSERT_TRUE(chain);
    // For a ramp the lock lists 16 rows but only one is passed as the row count; the other 15 are
    // filled from it.
    ApplyChainToLUT(chain.Get(), table.Lock(), table.Width, ramp ? 1 : table.Rows);
    if (ramp) {
      for (int32_t y = 1; y < table.Rows; ++y)
        EXPECT_EQ(std::memcmp(table.Cell(0, y), table.Cell(0, 0), 256 * 4), 0) << "row " << y;
    }
    int mismatches = 0;
    // The model has values for 256 cells of a ramp and for 32 x 1024 = 32768 cells of the identity
    // table.
    for (int32_t i = 0; i < table.Width * (ramp ? 1 : table.Rows); ++i) {
      int b, g, r;
      ASSERT_TRUE(lines >> b >> g >> r);
      const uint8_t* p = &table.Cells[static_cast<size_t>(i) * 4];
      // The counter only moves on a mismatch, because && skips it otherwise. The first five wrong
      // cells are reported, and the rest stay silent so that one broken filter does not flood the
      // output.
      if ((p[0] != b || p[1] != g || p[2] != r || p[3] != 255) && ++mismatches <= 5)
        ADD_FAILURE() << "cell " << i << ": " << int(p[0]) << "," << int(p[1]) << "," << int(p[2]) << " want " << b
                      << "," << g << "," << r;
    }
    ++checked;
  }
  // Catches a script that stops early or leaves out a case, which the loop alone would not notice.
  EXPECT_EQ(checked, static_cast<int>(cases.size()));
}

TEST(ovVekObjectFilters, EdgeCases) {
  struct Case {
    const char* what;
    std::vector<TRef<TIniObject>> nodes;
    std::array<int, 3> in, out;  // blue, green, red
  };
  // With levels from 100 to 200, an input of 150 is half way, 127.5, and is expected as 127.
  // Inputs outside the limits clamp, so 99 gives 0 and 201 gives 255. A maximum below the minimum
  // turns every input of the case to 0.
  const Case cases[] = {
      {"neutral brightness and contrast", {Node(u"BrightContrast", {})}, {17, 128, 250}, {17, 128, 250}},
      {"neutral levels", {Node(u"Levels", {{u"Min", u"0"}, {u"Max", u"255"}})}, {17, 128, 250}, {17, 128, 250}},
      {"levels 100..200", {Node(u"Levels", {{u"Min", u"100"}, {u"Max", u"200"}})}, {100, 150, 200}, {0, 127, 255}},
      {"levels above max", {Node(u"Levels", {{u"Min", u"100"}, {u"Max", u"200"}})}, {99, 201, 255}, {0, 255, 255}},
      {"levels max below min", {Node(u"Levels", {{u"Min", u"200"}, {u"Max", u"100"}, {u"Med", u"30"}})},
       {10, 150, 250}, {0, 0, 0}},
      {"levels max below min, linear", {Node(u"Levels", {{u"Min", u"200"}, {u"Max", u"100"}})}, {10, 150, 250}, {0, 0, 0}},
      {"invert twice", {Node(u"Invert", {}), Node(u"Invert", {})}, {3, 128, 254}, {3, 128, 254}},
      {"invert", {Node(u"Invert", {})}, {3, 128, 254}, {252, 127, 1}},
      {"no colorization", {Node(u"Colorization", {{u"Amount", u"0"}, {u"Color", u"#808080"}})}, {3, 128, 254}, {3, 128, 254}},
      {"grey colorization of white", {Node(u"Colorization", {{u"Color", u"#808080"}})}, {255, 255, 255}, {255, 255, 255}},
      {"grey colorization of black", {Node(u"Colorization", {{u"Color", u"#808080"}})}, {0, 0, 0}, {0, 0, 0}},
      {"double multiply by grey", {Node(u"Colorisation3", {{u"Color", u"#808080"}})}, {3, 128, 254}, {3, 128, 254}},
      {"disabled", {Node(u"Invert", {{u"Disable", u"1"}})}, {3, 128, 254}, {3, 128, 254}},
  };
  for (const Case& c : cases) {
    // The cell goes through the chain and not through a single filter, which is what lets the
    // disabled case come out unchanged.
    const auto got = ApplyToCell(c.nodes, c.in[0], c.in[1], c.in[2]);
    EXPECT_EQ(got, c.out) << c.what;
  }
}

// Keys that are not numbers, are out of range or overflow read as their
// defaults or their range's ends; nothing crashes.
TEST(ovVekObjectFilters, BadKeyValues) {
  struct Case {
    const char* what;
    TRef<TIniObject> node;
    std::array<int, 3> in, out;
  };
  // Unreadable numbers leave the neutral defaults in force, so the first two cells do not change.
  // In the range case 50 / 155 x 255 is 82.3, expected as 82. A colour that cannot be read gives
  // zeros at amount 100.
  const Case cases[] = {
      {"letters", Node(u"BrightContrast", {{u"bright", u"abc"}, {u"contrast", u"x1"}}), {10, 20, 30}, {10, 20, 30}},
      {"huge integer", Node(u"Levels", {{u"Min", u"99999999999999999999"}}), {10, 20, 30}, {10, 20, 30}},
      // Max 900 reads as 255: 150 is 50 / 155 of the way.
      {"above range", Node(u"Levels", {{u"Min", u"100"}, {u"Max", u"900"}}), {100, 150, 255}, {0, 82, 255}},
      {"amount above range", Node(u"Colorization", {{u"Amount", u"1000"}, {u"Color", u"#808080"}}), {0, 0, 0}, {0, 0, 0}},
      {"nan factor", Node(u"TestLinear2", {{u"k", u"NaN"}}), {10, 20, 30}, {10, 20, 30}},
      // An infinite factor: 0 times it is NaN, the rest infinite; neither has an
      // integer value and both read as the integer indefinite, clamped to 0.
      {"overflowing factor", Node(u"TestLinear2", {{u"k", u"1e39"}}), {0, 1, 2}, {0, 0, 0}},
      {"negative huge factor", Node(u"TestLinear2", {{u"k", u"-1e39"}}), {0, 1, 2}, {0, 0, 0}},
      {"bad colour", Node(u"Colorisation2", {{u"Color", u"#zz"}, {u"Amount", u"100"}}), {10, 20, 30}, {0, 0, 0}},
  };
  // Registers the linear rule under a second name, so this test does not depend on the oracle
  // test, which may be skipped or run later.
  RegisterFilter([] { return TRef<TObjectFilter>(MakeRef<TLinearGenerator>()); }, u"TestLinear2", u"");
  for (const Case& c : cases) {
    TRef<TObjectFilter> f = CreateFilter(c.node.Get());
    ASSERT_TRUE(f) << c.what;
    TTable t(1, 1);
    uint8_t* p = t.Cell(0, 0);
    for (int i = 0; i < 3; ++i) p[i] = static_cast<uint8_t>(c.in[i]);
    // Calls the filter directly and not through a chain, so the alpha check below tests the
    // filter's own output.
    f->ApplyToLUT(t.Lock(), 1, 1);
    EXPECT_EQ((std::array<int, 3>{p[0], p[1], p[2]}), c.out) << c.what;
    EXPECT_EQ(p[3], 255) << c.what;
  }
  // An unknown name and a null node both give a null filter instead of an exception.
  EXPECT_FALSE(CreateFilter(Node(u"Sharpen", {}).Get()));
  EXPECT_FALSE(CreateFilter(nullptr));
}

// The hue turns by Hue / 360 x 256 steps on the 0..255 circle (wrapping
// once), saturation and lightness move by 2.56 per unit and clamp.
TEST(ovVekObjectFilters, HslShifts) {
  struct Case {
    const char16_t *hue, *saturation, *lightness;
    // Expected shifts in steps of the 0 to 255 scale, with the fraction cut off: hue 10 gives 7.1
    // and so 7, lightness -20 gives -51.2 and so -51.
    int dh, ds, dl;
  };
  // The hue is limited to 180, so the largest integer still turns by 128. Text such as "x" or
  // "1e9" is not an integer and shifts nothing.
  const Case cases[] = {
      {u"0", u"0", u"0", 0, 0, 0},        {u"180", u"0", u"0", 128, 0, 0},    {u"45", u"0", u"0", 32, 0, 0},
      {u"-45", u"0", u"0", -32, 0, 0},    {u"-180", u"0", u"0", -128, 0, 0},  {u"2147483647", u"0", u"0", 128, 0, 0},
      {u"0", u"50", u"-20", 0, 128, -51}, {u"10", u"-100", u"100", 7, -256, 256}, {u"x", u"1e9", u"-1e9", 0, 0, 0},
  };
  const std::array<int, 3> cells[] = {{0, 0, 255}, {255, 0, 0}, {40, 200, 90}, {128, 128, 128}, {250, 10, 240}};
  for (const Case& c : cases) {
    TRef<TObjectFilter> f =
        CreateFilter(Node(u"HSL", {{u"Hue", c.hue}, {u"Saturation", c.saturation}, {u"Lightness", c.lightness}}).Get());
    for (const auto& cell : cells) {
      // The conversions work in place. The three variables go in as red, green and blue, hold hue,
      // saturation and lightness for the shifts, and come out as red, green and blue again.
      int32_t h = cell[2], sat = cell[1], l = cell[0];
      RGBToHSL(h, sat, l);
      h += c.dh;
      // One correction is enough: a hue from 0 to 255 moved by at most 128 stays between -128 and
      // 383.
      if (h < 0) h += 256;
      if (h > 255) h -= 256;
      // A shift of 256 in either direction passes the whole scale, so -100 and 100 always end at 0
      // and 255.
      sat = std::clamp(sat + c.ds, 0, 255);
      l = std::clamp(l + c.dl, 0, 255);
      HSLToRGB(h, sat, l);
      TTable t(1, 1);
      for (int i = 0; i < 3; ++i) t.Cell(0, 0)[i] = static_cast<uint8_t>(cell[i]);
      f->ApplyToLUT(t.Lock(), 1, 1);
      // The table stores blue first, so the expected triple is read back as l, sat, h.
      EXPECT_EQ((std::array<int, 3>{t.Cell(0, 0)[0], t.Cell(0, 0)[1], t.Cell(0, 0)[2]}), (std::array<int, 3>{l, sat, h}))
          << "hue " << std::string(c.hue, c.hue + 1) << " cell " << cell[0] << "," << cell[1] << "," << cell[2];
    }
  }
}

TEST(ovVekObjectFilters, OneRowFillsTheRestOfATable) {
  TTable t(256, 3);
  for (int32_t x = 0; x < 256; ++x) t.Cell(x, 0)[0] = t.Cell(x, 0)[1] = t.Cell(x, 0)[2] = static_cast<uint8_t>(x);
  TRef<TObjectFilter> f = CreateFilter(Node(u"Invert", {}).Get());
  // Only row 0 holds the ramp and only one row is passed, yet the lock lists three. Rows 1 and 2
  // must end up as copies of the inverted row.
  f->ApplyToLUT(t.Lock(), 256, 1);
  // Steps of 51 sample the columns 0, 51, 102, 153, 204 and 255, so both ends are included.
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 256; x += 51) EXPECT_EQ(t.Cell(x, y)[1], 255 - x) << x << "," << y;
}

TEST(ovVekObjectFilters, LoadTakesIdAndRevisionAndReloadsOnlyTheSameNode) {
  TRef<TIniObject> node = Node(u"Levels", {{u"$rev", u"3"}, {u"Min", u"100"}});
  TRef<TObjectFilter> f = CreateFilter(node.Get());
  ASSERT_TRUE(f);
  // The node came without an id, so creating the filter has to write one back into it.
  const TByteString id = TIniItem::GetBytes(TIniList::FindItem(node.Get(), u"id"));
  // A GUID in braces has 32 hex digits, 4 hyphens and 2 braces, which makes 38.
  EXPECT_EQ(ByteStringLength(id), 38);  // a GUID was written into the node
  EXPECT_TRUE(f->Id == id);
  EXPECT_EQ(f->Rev, 3);
  // The prepared revision is the node's revision plus one.
  EXPECT_EQ(f->PreparedRev, 4);
  EXPECT_EQ(f->Caption, u"Levels");

  // Same id and revision: accepted, not prepared again, Disable read again.
  TIniItem::SetString(TIniList::GetOrAddItem(node.Get(), u"Min"), u"0");
  TIniItem::SetString(TIniList::GetOrAddItem(node.Get(), u"Disable"), u"1");
  EXPECT_TRUE(Load(f.Get(), node.Get()));
  EXPECT_TRUE(f->Disabled);
  // Min is 0 in the node by now, but the revision has not moved, so the prepared 100 stays. The
  // cast holds because the name "Levels" creates this class.
  EXPECT_EQ(static_cast<TLevelsGenerator*>(f.Get())->InputMin, 100);

  // Another revision or another id: refused, nothing changes.
  TRef<TIniObject> newer = Node(u"Levels", {{u"$rev", u"4"}});
  // Copies the id, so that the revision is the only reason left to refuse this node.
  TIniItem::SetBytes(TIniList::GetOrAddItem(newer.Get(), u"id"), id);
  EXPECT_FALSE(Load(f.Get(), newer.Get()));
  // The reverse case: the same revision 3 under a different id.
  TRef<TIniObject> other = Node(u"Levels", {{u"$rev", u"3"}, {u"id", u"{x}"}});
  EXPECT_FALSE(Load(f.Get(), other.Get()));
  EXPECT_FALSE(Load(f.Get(), nullptr));
  // After the three refusals the filter must still point to its first node.
  EXPECT_EQ(f->Node, node.Get());
  EXPECT_FALSE(Load(nullptr, node.Get()));

  // An existing id is kept; the largest revision does not overflow.
  TRef<TIniObject> kept = Node(u"Invert", {{u"id", u"abc"}, {u"$rev", u"9223372036854775807"}});
  TRef<TObjectFilter> g = CreateFilter(kept.Get());
  EXPECT_TRUE(g->Id == TByteString("abc"));
  // The largest revision plus one wraps to the smallest 64-bit value.
  EXPECT_EQ(g->PreparedRev, std::numeric_limits<int64_t>::min());
}

TEST(ovVekObjectFilters, ChainKindsAndRevisionKeys) {
  auto node = [](const char16_t* name, const char16_t* rev, bool disabled = false) {
    return Node(name, {{u"$rev", rev}, {u"Disable", disabled ? u"1" : u"0"}});
  };
  struct Case {
    const char* what;
    std::vector<TRef<TIniObject>> nodes;
    // The highest kind among the enabled filters: Levels with HSL gives 3, and a disabled
    // Colorization leaves the 2 of Levels. With nothing enabled it is 0.
    int kind;
    // The sum of the revisions as text, disabled filters included, so 2 + 5 gives "7". A sum of 0
    // or below, such as -5 + 4, gives an empty key.
    const char* key;
  };
  const Case cases[] = {
      {"empty", {}, 0, ""},
      {"per channel", {node(u"Levels", u"3"), node(u"Invert", u"4")}, 2, "7"},
      {"colour mixing", {node(u"Levels", u"0"), node(u"HSL", u"0")}, 3, ""},
      {"disabled colorization", {node(u"Levels", u"2"), node(u"Colorization", u"5", true)}, 2, "7"},
      {"all disabled", {node(u"Colorisation2", u"1", true), node(u"Invert", u"0", true)}, 0, "1"},
      {"negative revisions", {node(u"Levels", u"-5"), node(u"Invert", u"4")}, 2, ""},
  };
  for (const Case& c : cases) {
    TRef<TObjectFilter> chain = Chain(c.nodes);
    EXPECT_EQ(ChainKind(chain.Get()), c.kind) << c.what;
    EXPECT_TRUE(ChainRevisionKey(chain.Get()) == TByteString(c.key)) << c.what;
  }
}

namespace {

// A value filter (kind 1) that adds its step to a value.
class TAddStep : public TObjectFilter {
 public:
  // The kind can be chosen, so that the same class also serves the long chain below, which uses
  // kind 2.
  explicit TAddStep(double step, uint8_t kind = 1) : step_(step), kind_(kind) { ValueTarget = true; }
  bool Prepare() override { return true; }
  uint8_t GetKind() override { return kind_; }
  // Each step appends its digit, so the result spells the order of the calls: 0 becomes 1, then
  // 12, then 123.
  double MapValue(double v) override { return v * 10 + step_; }

 private:
  double step_;
  uint8_t kind_;
};

}  // namespace

TEST(ovVekObjectFilters, ChainsRunInDocumentOrderAndValueFiltersStayAlone) {
  // List order 3, 2, 1 is document order 1, 2, 3.
  TRef<TObjectFilter> chain;
  for (double step : {1.0, 2.0, 3.0}) chain = Prepend(MakeRef<TAddStep>(step), std::move(chain));
  double v = 0;
  MapChainValue(chain.Get(), v);
  EXPECT_EQ(v, 123);
  // The single-precision variant must run in the same order as the double one.
  float s = 0;
  MapChainSingle(chain.Get(), s);
  EXPECT_EQ(s, 123.0f);
  EXPECT_EQ(ChainKind(chain.Get()), 1);

  // A value filter before a higher kind in list order fails the check.
  TRef<TObjectFilter> mixed = Prepend(MakeRef<TAddStep>(1), CreateFilter(Node(u"Invert", {}).Get()));
  // The assertion shows as an exception, so the test can catch a chain that breaks the rule.
  EXPECT_THROW(ChainKind(mixed.Get()), EAssertionFailed);

  // Reversing, popping and releasing.
  chain = ReverseChain(std::move(chain));
  v = 0;
  MapChainValue(chain.Get(), v);
  // After the reversal the list order is 1, 2, 3, and running it from the far end gives 321.
  EXPECT_EQ(v, 321);
  // PopFirst returns the list behind the head. The head keeps step 1 with no successor, and the
  // rest, 2 and 3, runs as 3 then 2, which gives 32.
  TRef<TObjectFilter> rest = PopFirst(chain.Get());
  EXPECT_FALSE(chain->Next);
  v = 0;
  MapChainValue(rest.Get(), v);
  EXPECT_EQ(v, 32);
  // Prepending null returns the chain itself, which is what lets chains be built from nodes of
  // unknown filters.
  EXPECT_EQ(Prepend(nullptr, rest), rest);
  // Releasing also empties the reference that was passed in.
  ReleaseChain(rest);
  EXPECT_FALSE(rest);
}

TEST(ovVekObjectFilters, LongChainReleasesWithoutDeepRecursion) {
  // The count is compared with its own start value, because other objects may be alive already.
  const int64_t before = LiveObjectCount();
  {
    TRef<TObjectFilter> chain;
    // Each filter holds the next one. If every release freed its successor in a nested call,
    // 200000 levels could exhaust the stack, so the chain has to be taken apart in a loop.
    for (int i = 0; i < 200000; ++i) chain = Prepend(MakeRef<TAddStep>(0, 2), std::move(chain));
    EXPECT_EQ(ChainKind(chain.Get()), 2);
  }
  // The chain went out of scope with the block above; an equal count shows that no filter was left
  // behind.
  EXPECT_EQ(LiveObjectCount(), before);
}

namespace {

// A filter with a choice parameter: stored values and shown captions.
class TChoiceFilter : public TObjectFilter {
 public:
  bool Prepare() override { return true; }
  // Values and Captions belong together by position: the node stores a value, while reading and
  // writing parameters uses the caption.
  void GetParamInfos(std::vector<TFilterParamInfo>& infos) override {
    TFilterParamInfo info;
    info.Id = TByteString("Mode");
    info.Kind = 4;
    info.Values = {u"a", u"b", u"c"};
    info.Captions = {u"Alpha", u"Beta", u"Alpha"};  // the last match wins when writing
    // Replaces whatever the caller's vector held instead of adding to it.
    infos = {info};
  }
};

}  // namespace

TEST(ovVekObjectFilters, ParametersReadAndWriteTheNode) {
  TRef<TIniObject> node = Node(u"Levels", {{u"$rev", u"5"}, {u"Min", u"10"}});
  TRef<TObjectFilter> f = CreateFilter(node.Get());
  std::vector<TFilterParamInfo> infos;
  f->GetParamInfos(infos);
  ASSERT_EQ(infos.size(), 3u);
  EXPECT_TRUE(infos[2].Id == TByteString("Max"));
  EXPECT_EQ(infos[2].Max, 255);
  EXPECT_EQ(infos[2].Default, 255);
  EXPECT_EQ(infos[1].Min, -100);

  String text;
  f->GetParamValue(0, text);
  EXPECT_EQ(text, u"10");
  // The positions just outside the three parameters: reading clears the text and writing reports
  // 0.
  for (int32_t bad : {-1, 3}) {
    f->GetParamValue(bad, text);
    EXPECT_EQ(text, u"");
    EXPECT_EQ(f->SetParamValue(bad, u"1"), 0);
  }
  // Writing the text that is already there counts as no change, so the revision stays at 5.
  EXPECT_EQ(f->SetParamValue(0, u"10"), 0);
  EXPECT_EQ(f->Rev, 5);
  // A real change returns 1, writes the key and raises the revision in the filter and in the node
  // together. If only one of them moved, the Load below would refuse the node.
  EXPECT_EQ(f->SetParamValue(2, u"200"), 1);
  EXPECT_EQ(f->Rev, 6);
  EXPECT_EQ(TIniItem::GetString(TIniList::FindItem(node.Get(), u"$rev")), u"6");
  EXPECT_EQ(TIniItem::GetString(TIniList::FindItem(node.Get(), u"Max")), u"200");
  // The node with the raised revision is still this filter's, and the
  // changed value is prepared on the next load.
  ASSERT_TRUE(Load(f.Get(), node.Get()));
  TTable t(1, 1);
  // Min 10 and the new Max 200 give (105 - 10) / 190 = 0.5, so the blue byte shows whether the
  // changed limit is in use.
  t.Cell(0, 0)[0] = 105;
  f->ApplyToLUT(t.Lock(), 1, 1);
  EXPECT_EQ(t.Cell(0, 0)[0], 127);  // 95 / 190 of the way

  TRef<TObjectFilter> plain = CreateFilter(Node(u"Invert", {}).Get());
  // A filter without parameters also refuses to write position 0.
  EXPECT_EQ(plain->GetParamCount(), 0);
  EXPECT_EQ(plain->SetParamValue(0, u"x"), 0);

  TRef<TChoiceFilter> choice = MakeRef<TChoiceFilter>();
  TRef<TIniObject> choiceNode = Node(u"Choice", {{u"Mode", u"b"}});
  // This class is not registered, so the node is loaded directly. A filter that has no node yet
  // accepts the first one it gets.
  ASSERT_TRUE(Load(choice.Get(), choiceNode.Get()));
  choice->GetParamValue(0, text);
  EXPECT_EQ(text, u"Beta");
  // "Alpha" is the caption of both "a" and "c"; the later match decides, so "c" is stored.
  EXPECT_EQ(choice->SetParamValue(0, u"Alpha"), 1);
  EXPECT_EQ(TIniItem::GetString(TIniList::FindItem(choiceNode.Get(), u"Mode")), u"c");
  // A caption that is not in the list is refused.
  EXPECT_EQ(choice->SetParamValue(0, u"Gamma"), 0);
  // A stored value outside the list has no caption and reads as empty text.
  TIniItem::SetString(TIniList::FindItem(choiceNode.Get(), u"Mode"), u"z");
  choice->GetParamValue(0, text);
  EXPECT_EQ(text, u"");
}

TEST(ovVekObjectFilters, ColorizationPresetsInNameAndDroppedOnChange) {
  TRef<TIniObject> node = Node(u"Colorization", {{u"Preset", u"Sepia"}, {u"Color", u"155,130,99"}, {u"Amount", u"100"}});
  TRef<TObjectFilter> f = CreateFilter(node.Get());
  String name;
  f->GetName(name);
  EXPECT_EQ(name, u"Colorization: Sepia");
  EXPECT_EQ(f->SetParamValue(1, u"100"), 0);  // unchanged: the preset stays
  // Returns 2 and not the usual 1, because the change also removed the Preset key: the colour and
  // amount no longer match the named preset.
  EXPECT_EQ(f->SetParamValue(1, u"40"), 2);
  EXPECT_EQ(TIniList::FindItem(node.Get(), u"Preset"), nullptr);
  f->GetName(name);
  EXPECT_EQ(name, u"Colorization");

  const std::vector<TColorPreset> presets = ColorizationPresets();
  // The count is asserted first, as the checks below index up to position 3.
  ASSERT_EQ(presets.size(), 4u);
  EXPECT_EQ(presets[1].Name, u"Sepia");
  EXPECT_EQ(presets[1].Color, u"155,130,99");
  EXPECT_EQ(presets[3].Name, u"Custom");
}

TEST(ovVekObjectFilters, CaptionsFollowTheLanguage) {
  // The hook is global and the function put into it refers to the local mark. The destructor
  // clears it on each way out, including an early return from a failed ASSERT.
  struct TRestore {
    ~TRestore() { TranslateHook() = nullptr; }
  } restore;
  String mark = u"de";
  // An empty section and key ask for the mark of the current language; other requests get a
  // translation or the default text.
  TranslateHook() = [&mark](const String& section, const String& key, const String& def) -> String {
    if (section.empty() && key.empty()) return mark;
    if (mark == u"de" && key == u"filteropt_Brightness") return u"Helligkeit";
    if (mark == u"de" && key == u"filter_BrightContrast") return u"Helligkeit/Kontrast";
    return def;
  };
  TRef<TObjectFilter> f = CreateFilter(Node(u"BrightContrast", {}).Get());
  EXPECT_EQ(f->Caption, u"Helligkeit/Kontrast");
  std::vector<TFilterParamInfo> infos;
  f->GetParamInfos(infos);
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0].Caption, u"Helligkeit");
  // Changing the mark is enough: the next GetParamInfos has to notice it and fetch its captions
  // again.
  mark = u"en";
  f->GetParamInfos(infos);
  EXPECT_EQ(infos[0].Caption, u"Brightness");
  // Without a hook the built-in English captions apply.
  TranslateHook() = nullptr;
  f->GetParamInfos(infos);
  EXPECT_EQ(infos[0].Caption, u"Brightness");
}

}  // namespace in_ovVekObjectFiltersTest
