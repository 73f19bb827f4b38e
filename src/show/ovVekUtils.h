// Searches in the show document: video clips by GUID, the root container of
// a slide, the slides that use a clip or a picture format that plays like a
// video, when a clip first plays, and the show's main picture; plus the keys
// under which video clips are shared, and the extension test the searches
// use.
//
// Nodes are the object blocks of the show document (TIniObject) and its
// sections; a node's type name is its Value ("Image", "Video", "KeyPoint",
// "VideoClip", "Root" ...). Every search accepts nil nodes and visits
// children in document order.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "foundation/ovIni.h"
#include "foundation/ovString.h"

// The player's extension test: the 0-based index of the file's extension in
// a blank-separated group of extensions ("tif tiff webp"), without regard to
// case; -1 when it is not in the group. The hook is empty until the player
// installs its own; ExtensionIndex then uses DefaultExtensionIndex.
std::function<int32_t(StringView fileName, StringView group)>& ExtensionIndexHook();
int32_t ExtensionIndex(StringView fileName, StringView group);
// The extension is the text after the extension's dot; a name without a dot
// is compared whole, an empty extension (a name ending in a dot) is never in
// a group. Words are compared by length and Unicode case folding.
int32_t DefaultExtensionIndex(StringView fileName, StringView group);

// True when the type name of the node (the text after the colon of an
// object header) is typeName, ignoring case. False for nil.
bool IsNodeOfType(const TIniItem* node, StringView typeName);

// The first child of node of type "VideoClip" whose "ClipGUID" is guid
// (both ignoring case); nil when there is none.
TIniObject* FindVideoClipByGUID(const TIniList* node, StringView guid);

// The key of a video or video clip node that says at which slide time it
// starts: "StartVEKTime", else the older name "StartVOVTime"; nil when the
// node has neither. Pictures and sounds of a video read it through here.
TIniItem* FindVideoStartKey(const TIniList* node);
// Its value in ms; def without the key or for a value that is no number.
double ReadVideoStartTime(const TIniList* node, double def);

// The first child of the slide node of type "Root"; nil when it has none (or
// for nil). Only reads the node.
TIniObject* FindRootContainerNode(const TIniList* slideNode);
// The first child of the slide node of type "Root"; without one, a new empty
// child "Container" of type "Root" is appended to the slide node (so the
// caller must own the node: the document is written to). Nil for nil.
TIniObject* GetRootContainerNode(TIniList* slideNode);

// True when some node below node, key frames aside, is a video of the clip
// guid (any video when guid is nullopt), or, with withImages, a picture
// whose "ImageName" has the extension tif, tiff or webp.
bool SlideUsesMedia(const TIniList* node, std::optional<StringView> guid, bool withImages);

// When the clip guid first plays, in show milliseconds: 0 when its first
// slide is slide 1, the "Times" value "opt_synchpos<i>" for a later slide i
// (from 0), -1 when no slide of the document's "opt_slidescount" uses it or
// the document lacks its "Main" or "Times" section.
double FindMediaSlideStart(TIniList* document, StringView guid);

// A media object met while searching for the main picture.
struct TIniObjectWrapper {
  TIniObject* Node = nullptr;      // the "Image" or "Video" node (borrowed)
  TIniObject* ClipNode = nullptr;  // a video's "VideoClip" node, or nil
  String FileName;
  int32_t ImageIndex = 0;
};

// Every "Image" and "Video" node below node (key frames aside) that has an
// "ImageIndex", in document order, with the file it shows: a picture's
// "ImageName"; a video's clip "FileName" (the clip found in projectNode by
// the video's "ClipGUID") or, without a clip, its own "FileName".
std::vector<TIniObjectWrapper> CollectMediaObjects(const TIniList* node, const TIniList* projectNode);

// The file of the media object below node with the smallest "ImageIndex"
// (the last one in document order among equals); empty when there is none.
void FindMainMediaName(String& fileName, const TIniList* node, const TIniList* projectNode);

// The key of a clip shared by several video objects: the decimal index, ":"
// and the name.
String MakeClipKey(StringView name, int32_t index);
// The name of a key made by MakeClipKey: the text after its first ":" (the
// name may contain ":" itself); empty when the key has no ":".
String ClipKeyName(StringView key);
