/*
 * Searches the node tree of a show document for clips, containers and media. ForEachChild drives
 * the node walks and stops as soon as its visitor returns true; CollectMedia and SlideUsesMedia
 * call themselves for deeper levels and pass over KeyPoint subtrees, while the clip and root
 * searches look at direct children only. FindMainMediaName and FindMediaSlideStart build on those
 * two walks. Extension tests go through ExtensionIndex, so an installed hook changes which
 * pictures SlideUsesMedia accepts.
 */
#include "show/ovVekUtils.h"

#include <algorithm>
#include <utility>

#include "foundation/ovByteString.h"
#include "foundation/ovCaseFolding.h"
#include "foundation/udFileUtils.h"
#include "foundation/udTypes.h"

namespace {

// "ImageIndex" of a node that is not a numbered media object.
constexpr int32_t kNoImageIndex = -2147483647;

// Pictures in these formats play through the video path.
constexpr StringView kVideoLikeImages = u"tif tiff webp";

// Child object nodes of a list in document order.
template <typename Visit>
void ForEachChild(const TIniList* node, Visit&& visit) {
  if (!node) return;
  const TObjectList* children = node->Objects.Get();
  // The count is taken once before the loop, so a visitor must not remove children from this node.
  const int32_t count = TObjectList::GetCount(children);
  for (int32_t i = 0; i < count; ++i) {
    auto* child = static_cast<TIniObject*>(TObjectList::GetItem(children, i));
    if (visit(child)) return;
  }
}

bool SameKeyText(const TIniList* node, StringView key, StringView text) {
  return ByteStringCompareTextI(TIniItem::GetBytes(TIniList::FindItem(node, key)), text) == 0;
}

void CollectMedia(const TIniList* node, const TIniList* projectNode, std::vector<TIniObjectWrapper>& found) {
  ForEachChild(node, [&](TIniObject* child) {
    // Returning before the recursive call leaves out the whole KeyPoint subtree, not just the
    // node.
    if (IsNodeOfType(child, u"KeyPoint")) return false;
    const bool image = IsNodeOfType(child, u"Image");
    if (image || IsNodeOfType(child, u"Video")) {
      const int32_t index = TIniItem::AsInteger(TIniList::FindItem(child, u"ImageIndex"), kNoImageIndex);
      // Only a missing or non-numeric index is meant to be skipped; an index of 0 or -1 is kept.
      if (index != kNoImageIndex) {
        TIniObjectWrapper media;
        media.Node = child;
        media.ImageIndex = index;
        if (image) {
          media.FileName = TIniList::ReadItemString(child, u"ImageName", u"");
        } else {
          const String guid = TIniList::ReadItemString(child, u"ClipGUID", u"");
          if (!guid.empty() && projectNode) media.ClipNode = FindVideoClipByGUID(projectNode, guid);
          // A clip that was found decides the name alone: without a FileName there the result is
          // empty, and the video's own FileName is not tried.
          media.FileName = TIniList::ReadItemString(media.ClipNode ? media.ClipNode : child, u"FileName", u"");
        }
        found.push_back(std::move(media));
      }
    }
    CollectMedia(child, projectNode, found);
    return false;
  });
}

}  // namespace

std::function<int32_t(StringView, StringView)>& ExtensionIndexHook() {
  static std::function<int32_t(StringView, StringView)> hook;
  return hook;
}

int32_t ExtensionIndex(StringView fileName, StringView group) {
  const auto& hook = ExtensionIndexHook();
  return hook ? hook(fileName, group) : DefaultExtensionIndex(fileName, group);
}

// For "Photo.TIFF" and the group "tif tiff webp" the extension is TIFF; tif does not match, tiff
// does at index 1, so the result is 1.
int32_t DefaultExtensionIndex(StringView fileName, StringView group) {
  const size_t dot = static_cast<size_t>(ExtensionDotPos(fileName));
  const StringView ext = dot < fileName.size() ? fileName.substr(dot + 1) : fileName;
  if (ext.empty()) return -1;
  int32_t index = 0;
  size_t pos = 0;
  while (pos < group.size()) {
    if (group[pos] == u' ') {
      ++pos;
      continue;
    }
    // The last word has no blank after it, so npos is cut to the end of the group.
    const size_t end = std::min(group.find(u' ', pos), group.size());
    if (SameTextFolded(group.substr(pos, end - pos), ext)) return index;
    ++index;
    pos = end;
  }
  return -1;
}

bool IsNodeOfType(const TIniItem* node, StringView typeName) {
  return node && ByteStringCompareTextI(node->Value, typeName) == 0;
}

TIniObject* FindVideoClipByGUID(const TIniList* node, StringView guid) {
  TIniObject* clip = nullptr;
  ForEachChild(node, [&](TIniObject* child) {
    if (IsNodeOfType(child, u"VideoClip") && SameKeyText(child, u"ClipGUID", guid)) clip = child;
    return clip != nullptr;
  });
  return clip;
}

TIniItem* FindVideoStartKey(const TIniList* node) {
  if (!node) return nullptr;
  // A StartVEKTime key wins even when its value is not a number; ReadVideoStartTime then returns
  // def instead of trying StartVOVTime.
  if (TIniItem* item = TIniList::FindItem(node, u"StartVEKTime")) return item;
  return TIniList::FindItem(node, u"StartVOVTime");
}

double ReadVideoStartTime(const TIniList* node, double def) { return TIniItem::AsFloat(FindVideoStartKey(node), def); }

TIniObject* FindRootContainerNode(const TIniList* slideNode) {
  if (!slideNode) return nullptr;
  TIniObject* root = nullptr;
  ForEachChild(slideNode, [&](TIniObject* child) {
    if (IsNodeOfType(child, u"Root")) root = child;
    return root != nullptr;
  });
  return root;
}

TIniObject* GetRootContainerNode(TIniList* slideNode) {
  if (!slideNode) return nullptr;
  TIniObject* root = FindRootContainerNode(slideNode);
  // The temporary reference ends with this statement; the raw pointer stays usable because the
  // slide node holds the new child.
  if (!root) root = TIniObject::Create(u"Container", u"Root", slideNode).Get();
  return root;
}

bool SlideUsesMedia(const TIniList* node, std::optional<StringView> guid, bool withImages) {
  bool used = false;
  ForEachChild(node, [&](TIniObject* child) {
    if (IsNodeOfType(child, u"KeyPoint")) return false;
    // A Video with a different GUID is not a dead end: it falls through to the last branch, where
    // its own children are searched.
    if (IsNodeOfType(child, u"Video") && (!guid || SameKeyText(child, u"ClipGUID", *guid)))
      used = true;
    else if (withImages && IsNodeOfType(child, u"Image") &&
             ExtensionIndex(TIniList::ReadItemString(child, u"ImageName", u""), kVideoLikeImages) >= 0)
      used = true;
    else
      used = SlideUsesMedia(child, guid, withImages);
    return used;
  });
  return used;
}

double FindMediaSlideStart(TIniList* document, StringView guid) {
  if (!TIniList::FindSection(document, u"Main")) return -1;
  TIniList* times = TIniList::FindSection(document, u"Times");
  if (!times) return -1;
  const int32_t slideCount = TIniItem::AsInteger(TIniList::FindItem(times, u"opt_slidescount"), 0);

  // The slides 1 to slideCount are tried in order. Only sections that exist
  // can match, so the numbered slide sections are gathered and sorted rather
  // than counting up to a slide count that may be absurdly large.
  std::vector<std::pair<int32_t, TIniList*>> slides;
  for (int32_t i = 0; i < document->Count(); ++i) {
    TIniItem* item = document->Item(i);
    if (!item->IsA(TIniClass::Section)) continue;
    const String name = TIniItem::GetName(item);
    size_t digits = name.size();
    while (digits > 0 && name[digits - 1] >= u'0' && name[digits - 1] <= u'9') --digits;
    // Ten digits are enough for any 32-bit slide number and cannot overflow the 64-bit sum; longer
    // runs are skipped.
    if (digits == name.size() || name.size() - digits > 10) continue;
    int64_t number = 0;
    for (size_t k = digits; k < name.size(); ++k) number = number * 10 + (name[k] - u'0');
    if (number < 1 || number > slideCount) continue;
    const int32_t slide = static_cast<int32_t>(number);
    // The section that the name "Slide<number>" finds (the last of equal
    // names; a name with leading zeros does not count).
    if (TIniList::FindSection(document, u"Slide" + IntToStrW(slide)) == item)
      slides.emplace_back(slide, static_cast<TIniList*>(item));
  }
  // No two entries share a number, because the lookup above accepts a single section for each
  // name, so the order is unique.
  std::sort(slides.begin(), slides.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [slide, section] : slides) {
    // Only videos count here; pictures are left out even if they play like one.
    if (!SlideUsesMedia(section, guid, false)) continue;
    if (slide == 1) return 0;
    // opt_synchpos counts from 0, so slide 3 reads opt_synchpos2; a missing value gives 0.
    return TIniItem::AsFloat(TIniList::FindItemIndexed(times, u"opt_synchpos", slide - 1), 0);
  }
  return -1;
}

std::vector<TIniObjectWrapper> CollectMediaObjects(const TIniList* node, const TIniList* projectNode) {
  std::vector<TIniObjectWrapper> found;
  CollectMedia(node, projectNode, found);
  return found;
}

void FindMainMediaName(String& fileName, const TIniList* node, const TIniList* projectNode) {
  fileName.clear();
  const std::vector<TIniObjectWrapper> media = CollectMediaObjects(node, projectNode);
  const TIniObjectWrapper* main = nullptr;
  // The <= lets a later object win a tie: with indexes 4, 2, 2 the third is chosen.
  for (const TIniObjectWrapper& m : media)
    if (!main || m.ImageIndex <= main->ImageIndex) main = &m;
  if (main) fileName = main->FileName;
}

String MakeClipKey(StringView name, int32_t index) {
  String key = IntToStrW(index);
  key += u':';
  key += name;
  return key;
}

String ClipKeyName(StringView key) {
  // The decimal index contains no colon, so the first one ends it and "7:a:b" gives back "a:b".
  const size_t colon = key.find(u':');
  return colon == StringView::npos ? String() : String(key.substr(colon + 1));
}
