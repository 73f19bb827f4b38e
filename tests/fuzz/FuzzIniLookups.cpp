// Object text: the lookups of a document read from the input, each asked
// for the name of every named child of every list (as it stands, in upper
// case, and as a name followed by a number where it ends in one), with two
// oracles:
// - cost: no hash chain holds more than kMostNames different names, so a
//   lookup passes only a few names other than the one it asks for, whatever
//   names the input chose (a table placed by a secret key exceeds that with
//   a chance below 1e-15);
// - answer: every lookup answers what a walk over the children in document
//   order answers (the last child of that name, case-insensitively, of the
//   class asked for).
// A broken oracle prints why and aborts, which both the replay and libFuzzer
// report.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/IniChains.h"
#include "foundation/ovByteString.h"
#include "foundation/ovException.h"
#include "foundation/ovIni.h"
#include "fuzz/FuzzCommon.h"

namespace {

constexpr int32_t kMostNames = 24;

[[noreturn]] void Broken(const char* what, const TByteString& name) {
  std::fprintf(stderr, "ini-lookups: %s, asking for \"%s\"\n", what, std::string(name.View()).c_str());
  std::abort();
}

// What a lookup must answer: the last child of that name passing test.
template <typename Test>
const TIniItem* LastChild(const TIniList* list, const TByteString& name, Test test) {
  for (int32_t i = list->Count() - 1; i >= 0; --i) {
    const TIniItem* c = list->Item(i);
    if (!c->Name.IsEmpty() && test(c) && ByteStringCompareI(c->Name, name) == 0) return c;
  }
  return nullptr;
}

String UpperASCII(String s) {
  for (char16_t& c : s)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return s;
}

// The number a name ends in, when its digits are how the indexed lookups
// write one (no leading zero, within 32 bits); the length before them.
bool EndsInNumber(const String& name, size_t& prefix, int32_t& number) {
  size_t start = name.size();
  while (start > 0 && name[start - 1] >= u'0' && name[start - 1] <= u'9') --start;
  const size_t digits = name.size() - start;
  if (start == 0 || digits == 0 || digits > 9 || (digits > 1 && name[start] == u'0')) return false;
  number = 0;
  for (size_t i = start; i < name.size(); ++i) number = number * 10 + (name[i] - u'0');
  prefix = start;
  return true;
}

void CheckList(TIniList* list, bool document) {
  const auto any = [](const TIniItem*) { return true; };
  const auto key = [](const TIniItem* c) { return c->HasValue(); };
  const auto object = [](const TIniItem* c) { return c->IsA(TIniClass::Object); };
  const auto section = [](const TIniItem* c) { return c->IsA(TIniClass::Section); };
  for (int32_t i = 0; i < list->Count(); ++i) {
    TIniItem* child = list->Item(i);
    const TByteString name = child->Name;
    if (name.IsEmpty()) continue;
    if (TIniList::FindItemRange(list, name, 0, name.Length()) != LastChild(list, name, key))
      Broken("FindItemRange answers another key", name);
    const String text = TIniItem::GetName(child);
    if (!text.empty()) {
      for (const String& asked : {text, UpperASCII(text)}) {
        if (TIniList::FindChild(list, asked, TIniClass::Item) != LastChild(list, name, any))
          Broken("FindChild answers another child", name);
        if (TIniList::FindItem(list, asked) != LastChild(list, name, key)) Broken("FindItem answers another key", name);
        if (TIniList::FindObject(list, asked) != LastChild(list, name, object))
          Broken("FindObject answers another object", name);
        if (document && TIniList::FindSection(list, asked) != LastChild(list, name, section))
          Broken("FindSection answers another section", name);
        size_t prefix = 0;
        int32_t number = 0;
        if (EndsInNumber(asked, prefix, number) &&
            TIniList::FindItemIndexed(list, StringView(asked).substr(0, prefix), number) != LastChild(list, name, key))
          Broken("FindItemIndexed answers another key", name);
      }
    }
    if (child->IsA(TIniClass::List)) CheckList(static_cast<TIniList*>(child), false);
  }
  // The lookups above built the list's table.
  if (testing_ini::MostNamesInAChain(list, kMostNames) > kMostNames) Broken("a hash chain holds too many names", list->Name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::SetUpOnce();
  try {
    TRef<TIniFile> ini = MakeRef<TIniFile>();
    if (ini->LoadFromText(fuzz::StringOf(data, size))) CheckList(ini.Get(), true);
  } catch (const Exception&) {
  }
  return 0;
}
