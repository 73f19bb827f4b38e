#include "app/ovVekViewerLocal.h"

#include <mutex>

#include "app/ovVekViewerLang.h"
#include "app/winLocal.h"
#include "foundation/ovLocal.h"
#include "foundation/ovStream.h"

namespace {

// Written at start-up and shutdown only; the callback reads it from any
// thread in between.
struct TViewerTranslation {
  String Language;
  TRef<TIniFile> Document;
  TIniList* English = nullptr;
  TIniList* Current = nullptr;
};

TViewerTranslation& State() {
  static TViewerTranslation state;
  return state;
}

// The hook that InitViewerTranslation installed, told apart from any other
// by this marker.
struct TViewerHook {
  String operator()(const String& section, const String& key, const String& def) const {
    return ViewerTranslate(section, key, def);
  }
};

}  // namespace

void InitViewerTranslation() {
  TViewerTranslation& state = State();
  state = TViewerTranslation();
  state.Language = GetLanguageName();
  TRef<TIniFile> document = MakeRef<TIniFile>();
  TRef<TStringStream> text = MakeRef<TStringStream>(ViewerLanguageText());
  document->LoadFromStream(text.Get());
  state.English = TIniList::GetOrAddSection(document.Get(), u"English");
  state.Current = TIniList::FindSection(document.Get(), state.Language);
  // An empty language name would answer the document itself.
  if (state.Current == document.Get()) state.Current = nullptr;
  state.Document = std::move(document);
  TranslateHook() = TViewerHook();
}

void DoneViewerTranslation() {
  TTranslateFunc& hook = TranslateHook();
  if (hook && hook.target<TViewerHook>()) hook = nullptr;
  State() = TViewerTranslation();
}

String ViewerTranslate(const String& section, const String& key, const String& def) {
  const TViewerTranslation& state = State();
  const String name = section.empty() ? key : section + u":" + key;
  TIniItem* item = TIniList::FindItem(state.Current, name);
  if (!item) item = TIniList::FindItem(state.English, name);
  if (item) return TIniItem::GetString(item);
  return section == u"MNU" ? key : def;
}

const String& ViewerLanguageName() { return State().Language; }
TIniFile* ViewerTranslationDocument() { return State().Document.Get(); }
TIniList* ViewerEnglishSection() { return State().English; }
TIniList* ViewerLanguageSection() { return State().Current; }

namespace {

struct TViewerTranslationModule {
  TViewerTranslationModule() {
    // The language name must come from the system first.
    InitSystemLocale();
    InitViewerTranslation();
  }
  ~TViewerTranslationModule() { DoneViewerTranslation(); }
};
const TViewerTranslationModule kModule;

}  // namespace
