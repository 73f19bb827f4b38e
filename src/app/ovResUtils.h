// Resource sources: which names a resource type holds, and the bytes of a
// named resource. TOvResSource reads the program's own ".ovres" container
// format; other sources (modules, winResUtils) come in through
// ResSourceHook.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/SysObj.h"
#include "foundation/ovIni.h"
#include "foundation/ovStream.h"
#include "foundation/ovString.h"

// A resource type: an icon group, an icon, or a type given by name.
struct TResType {
  int32_t Kind = 0;  // 0 icon group, 1 icon, 2 by Name
  String Name;       // for kind 2
};

inline constexpr int32_t rkIconGroup = 0;
inline constexpr int32_t rkIcon = 1;
inline constexpr int32_t rkNamed = 2;

// The two process-wide types.
extern const TResType IconGroupResType;
extern const TResType IconResType;

// The directory section of a type in a container: "icogrp", "icon", or the
// type's Name.
String ResTypeSectionName(const TResType& type);

// The names of one type.
class TResList : public TRefObject {
 public:
  std::vector<String> Names;
  int32_t Count = 0;
  TResType ResType;

  explicit TResList(TResType type) : ResType(std::move(type)) {}
  // Appends a name (storage for 16 names the first time, then doubling).
  void Add(String name);
};

// A memory stream that takes over a byte array.
class TMemStream : public TMemoryStream {
 public:
  // Raises EStreamError for more than kMaxSize bytes.
  explicit TMemStream(std::vector<uint8_t>&& bytes);
};

class TResSource : public TRefObject {
 public:
  // The name at index (0-based) of the listing of type; empty when there is
  // no such name (a negative index included).
  virtual String GetName(const TResType& type, int32_t index);
  // The names of type, nil when the source has none to give. maxCount: the
  // number of names the caller needs at most (sources may list more).
  virtual TRef<TResList> ListNames(const TResType& type, int32_t maxCount) = 0;
  // The bytes of the resource; empty when it is absent.
  virtual std::vector<uint8_t> ReadResource(const TResType& type, StringView name) = 0;
  // ReadResource as a stream positioned at 0; nil when absent or empty.
  virtual TRef<TStream> OpenResource(const TResType& type, StringView name);
};

// A ".ovres" container read through a stream. Entries are read on demand;
// an entry whose offset or count runs past the container (or is negative)
// reads as absent.
class TOvResSource : public TResSource {
 public:
  TRef<TStream> Stream;
  TRef<TIniFile> Directory;

  // Closes, then keeps stream (taking over the caller's reference when
  // handOver, else adding one) and loads the directory. False, leaving the
  // source closed, for any malformed container or a stream error.
  bool Open(TStream* stream, bool handOver);
  void Close();

  // maxCount is not used: all names are listed. A missing section is added,
  // empty, to the loaded directory.
  TRef<TResList> ListNames(const TResType& type, int32_t maxCount) override;
  // An empty name is an internal error (EAssertionFailed).
  std::vector<uint8_t> ReadResource(const TResType& type, StringView name) override;
  void Dispose() override;
};

// Opens the resource source a path names; nil when it cannot.
using TResSourceHookFunc = std::function<TRef<TResSource>(const String& path)>;
// Empty until a module installs an opener; openers keep the previous value
// and hand on what they do not serve.
TResSourceHookFunc& ResSourceHook();

// A path ending in ".ovres" (any letter case) is opened as a container
// through ovStream::ReadFile; anything else, or a container that cannot be
// opened, goes to ResSourceHook (nil when it is empty).
TRef<TResSource> OpenResSource(const String& path);
