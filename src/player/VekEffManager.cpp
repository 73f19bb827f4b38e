#include "player/VekEffManager.h"

TNamedValueFunc& EffectNamedValueHook() {
  static TNamedValueFunc hook;
  return hook;
}

TEffectProp::TEffectProp(TIniList* node, TVEKEffectManager* manager) : Manager(manager), Node(node) {}
void TEffectProp::Dispose() { Node = nullptr; TRefObject::Dispose(); }
TIniList* TEffectProp::GetVariantSection(int32_t, bool) { return nullptr; }
TIniList* TEffectProp::GetEffectSection(StringView, bool) { return nullptr; }
int32_t TEffectProp::GetDuration() { return 0; }
void TEffectProp::Assign(TEffectProp*, bool) {}
void TEffectProp::FillCustomBackground(TIniList*) {}
void TEffectProp::SetNameAndValue(StringView, StringView) {}
bool TEffectProp::IsReference() { return false; }
String TEffectProp::GetRefName() { return {}; }
String TEffectProp::GetTypeName() { return {}; }
int32_t TEffectProp::GetStdIndex() { return 3; }
int32_t TEffectProp::GetStdIndex(TEffectProp* prop) { return prop ? prop->GetStdIndex() : 3; }
TIniItem* TEffectProp::FindValueItem(StringView, bool) { return nullptr; }
String TEffectProp::ReadValue(StringView) { return {}; }
String TEffectProp::ReadValue(TEffectProp* prop, StringView key) { return prop ? prop->ReadValue(key) : String(); }
int32_t TEffectProp::GetDuration(TEffectProp* prop) { return prop ? prop->GetDuration() : 0; }
int32_t TEffectProp::GetCheckedState() { return 0; }
int32_t TEffectProp::GetCheckedState(TEffectProp* prop) { return prop ? prop->GetCheckedState() : 0; }
TCommaList TEffectProp::GetSectionFields() { return {}; }
int32_t TEffectProp::GetVariantCount() { return 0; }
bool TEffectProp::IsVariantChecked(int32_t) { return false; }
TIniItem* TEffectProp::GetVariantNode(int32_t) { return nullptr; }
TRef<TIniList> TEffectProp::MakeCustomEffectDocument(int32_t) { return {}; }
TEffectProp* TEffectProp::GetLibraryEffect() { return nullptr; }

int32_t BitStringState(const TByteString&) { return 0; }

TVEKEffectManager::TVEKEffectManager(TIniFile* document, int32_t width, int32_t height)
    : Document(document), DesignWidth(width), DesignHeight(height) {
  building_ = false;
}
void TVEKEffectManager::Dispose() { TRefObject::Dispose(); }
int32_t TVEKEffectManager::GetSlideCount() { return slideCount_; }
int32_t TVEKEffectManager::GetDesignWidth() { return DesignWidth; }
int32_t TVEKEffectManager::GetDesignHeight() { return DesignHeight; }
String TVEKEffectManager::GetText() { return Text; }
TIniFile* TVEKEffectManager::GetDocument() { return Document.Get(); }
TRef<TEffectProp> TVEKEffectManager::CreateSlideEffect(int32_t) { return {}; }
TRef<TEffectProp> TVEKEffectManager::CreateEffectProp(TIniList* node) { return MakeRef<TEffectProp>(node, this); }
void TVEKEffectManager::ClearCaches() {}
bool TVEKEffectManager::DeleteEffect(TEffectProp*) { return false; }
TIniList* TVEKEffectManager::GetDefaultEffectNode() { return nullptr; }
String TVEKEffectManager::GetDefaultTimeText() { return {}; }
int32_t TVEKEffectManager::GetDefaultTime() { return defaultTime_; }
int32_t TVEKEffectManager::GetEffectCount(bool) { return 0; }
int32_t TVEKEffectManager::GetEffectCount() { return GetEffectCount(IncludeBuiltins); }
TEffectProp* TVEKEffectManager::GetEffect(int32_t) { return nullptr; }
int32_t TVEKEffectManager::IndexOfEffect(StringView) { return -1; }
TEffectProp* TVEKEffectManager::FindEffect(StringView) { return nullptr; }
TEffectProp* TVEKEffectManager::MakeBuiltinEffect(StringView) { return nullptr; }
TEffectProp* TVEKEffectManager::GetSlideEffect(int32_t) { return nullptr; }
int32_t TVEKEffectManager::GetEffectDuration(int32_t) { return 0; }
bool TVEKEffectManager::AnyEffectChecked() { return anyChecked_; }
void TVEKEffectManager::Build() {}
