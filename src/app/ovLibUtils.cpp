#include "app/ovLibUtils.h"

#include <dlfcn.h>

#include <string>
#include <utility>
#include <vector>

#include "app/udFileUtilsEx.h"
#include "foundation/ovCaseFolding.h"
#include "foundation/udFileUtils.h"

namespace {

struct TPathMacro {
  String Name;  // with its percent signs
  String Value;
};

// Made on first use; the development layout's library folder is then
// registered, only where it exists.
std::vector<TPathMacro>& MacroTable() {
  static std::vector<TPathMacro> table;
  static bool started = false;
  if (!started) {
    started = true;
    table.reserve(8);
    RegisterPathMacro(u"%LIBPATH%", u"%OVROOT%\\VekX\\Common", true);
  }
  return table;
}

String NormalisedMacroName(StringView name) {
  String r(name);
  if (r.empty() || r.front() != u'%') r.insert(r.begin(), u'%');
  if (r.size() < 2 || r.back() != u'%') r += u'%';
  return r;
}

TPathMacro* FindMacro(const String& normalised) {
  for (TPathMacro& m : MacroTable())
    if (SameTextFolded(m.Name, normalised)) return &m;
  return nullptr;
}

String ProgramName() {
  const String name = ExtractLastPathPart(ExeFileName());
  return name.substr(0, size_t(ExtensionDotPos(name)));
}

}  // namespace

String PathMacroValue(StringView name, bool trailingDelimiter) {
  if (name.empty() || name == u"%") return String();
  String token(name);
  if (token.front() != u'%' && token.back() != u'%') token = u"%" + token + u"%";
  String value;
  if (SameTextFolded(token, u"%TEMP%")) {
    value = TempFolder(false);
  } else if (SameTextFolded(token, u"%TARGETOS%")) {
    value = u"Win64";
  } else if (SameTextFolded(token, u"%APPNAME%")) {
    value = ProgramName();
  } else if (SameTextFolded(token, u"%APPPATH%")) {
    value = ExeFolder();
  } else if (SameTextFolded(token, u"%EXENAME%")) {
    value = ExeFileName();
  } else if (SameTextFolded(token, u"%APPDATA%")) {
    value = SpecialFolder(2, false);
  } else if (SameTextFolded(token, u"%LOCALAPPDATA%")) {
    value = SpecialFolder(1, false);
  } else if (SameTextFolded(token, u"%PROGRAMDATA%")) {
    value = SpecialFolder(0, false);
  } else if (SameTextFolded(token, u"%SYSTEMROOT%")) {
    value = WindowsFolder(false);
  } else if (const TPathMacro* m = FindMacro(token)) {
    value = m->Value;
  } else {
    value = EnvironmentPath(ExpandEnvVars(token));
  }
  SetTrailingBackslash(value, trailingDelimiter);
  return value;
}

bool NextPathMacro(StringView text, int32_t& position, String& token, bool fold, bool search) {
  const int32_t length = int32_t(text.size());
  int32_t open = -1;
  if (!search) {
    if (position == 0 && length > 0 && text[0] == u'%') open = 0;
  } else {
    for (int32_t i = position < 0 ? 0 : position; i < length - 1; ++i) {
      if (text[size_t(i)] == u'%') {
        open = i;
        break;
      }
    }
  }
  if (open >= 0) {
    const size_t close = text.find(u'%', size_t(open) + 1);
    if (close != StringView::npos) {
      const StringView found = text.substr(size_t(open), close - size_t(open) + 1);
      token = fold ? CaseFoldCopy(found) : String(found);
      position = int32_t(close) + 1;
      return true;
    }
  }
  token.clear();
  position = length;
  return false;
}

bool ExpandPathMacros(String& text, bool startOnly) {
  int32_t position = 0;
  bool replaced = false;
  String token;
  while (NextPathMacro(text, position, token, false, !startOnly)) {
    const String value = PathMacroValue(token, false);
    if (value.empty()) continue;
    const int32_t start = position - int32_t(token.size());
    text.replace(size_t(start), token.size(), value);
    position = start + int32_t(value.size());
    replaced = true;
  }
  return replaced;
}

String ExpandMacroPath(StringView path) {
  String text(path);
  for (char16_t& c : text)
    if (c == u'/') c = u'\\';
  ExpandPathMacros(text, false);
  return ExpandAppRelativePath(text, u"\\");
}

String ExpandAppRelativePath(StringView path, StringView delimiter) {
  return CombinePath(ExeFolder(), path, delimiter);
}

String CombinePath(StringView base, StringView relative, StringView delimiter) {
  if (delimiter != u"\\" && !delimiter.empty() &&
      (base.find(delimiter) != StringView::npos || relative.find(delimiter) != StringView::npos)) {
    auto convert = [&](StringView s) {
      String r;
      for (size_t i = 0; i < s.size();) {
        if (s.substr(i, delimiter.size()) == delimiter) {
          r += u'\\';
          i += delimiter.size();
        } else {
          r += s[i++];
        }
      }
      return r;
    };
    return CombinePath(convert(base), convert(relative), u"\\");
  }
  if (!ExtractFileDrive(relative).empty()) return String(relative);
  size_t skip = 0;
  int32_t groups = 0;
  while (relative.substr(skip, 3) == u"..\\") {
    skip += 3;
    ++groups;
  }
  if (groups > 0 && skip < relative.size() && relative[skip] == u'\\') ++skip;
  StringView head = base;
  if (groups > 0) {
    if (!head.empty() && head.back() == u'\\') head.remove_suffix(1);
    size_t cut = 0;
    int32_t seen = 0;
    for (size_t i = head.size(); i-- > 0;) {
      if (head[i] == u'\\' && ++seen == groups) {
        cut = i;
        break;
      }
    }
    head = head.substr(0, cut);
  }
  const StringView rest = relative.substr(skip);
  if (rest.empty()) return ExcludeTrailingBackslash(head);
  return JoinPath(head, rest);
}

bool RegisterPathMacro(StringView name, StringView value, bool expandAndCheck) {
  if (name.empty()) return false;
  String v(value);
  if (expandAndCheck) {
    v = ExpandMacroPath(value);
    if (!v.empty() && v.back() == u'\\') v.pop_back();
    if (v.empty() || !DirectoryExists(v)) return false;
  }
  const String normalised = NormalisedMacroName(name);
  if (TPathMacro* m = FindMacro(normalised)) {
    m->Value = std::move(v);
  } else {
    MacroTable().push_back({normalised, std::move(v)});
  }
  return true;
}

bool GetPathMacro(StringView name, String& value) {
  if (name.empty()) return false;
  if (const TPathMacro* m = FindMacro(NormalisedMacroName(name))) {
    value = m->Value;
    return true;
  }
  value.clear();
  return false;
}

String PathDelimiterOf(StringView path) { return !path.empty() && path[0] == u'/' ? u"/" : u"\\"; }

bool IsRootPath(StringView path) {
  const int32_t root = PathRootLength(path);
  if (root <= 0) return false;
  const size_t n = path.size();
  return n == size_t(root) || (n == size_t(root) + 1 && path[size_t(root)] == u'\\');
}

void SetTrailingBackslash(String& path, bool present) {
  if (path.empty()) return;
  if (present) {
    if (path.back() != u'\\') path += u'\\';
  } else if (path.back() == u'\\') {
    path.pop_back();
  }
}

win32::HMODULE LoadDynLibrary(StringView fileName) {
  if (fileName.empty()) return 0;
  std::string name;
  if (fileName.find_first_of(u"\\/:") == StringView::npos) {
    name = ToUTF8(fileName);
  } else if (win32::ResolvePath(fileName, name) != win32::ERROR_SUCCESS) {
    return 0;
  }
  void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  return win32::HMODULE(reinterpret_cast<intptr_t>(handle));
}

void FreeDynLibrary(win32::HMODULE handle) {
  if (handle != 0) dlclose(reinterpret_cast<void*>(intptr_t(handle)));
}

TLib::TLib(StringView fileName, bool expand) {
  if (!fileName.empty()) TLib::Load(fileName, expand);
}

bool TLib::Load(StringView fileName, bool expand) {
  Unload();
  fileName_ = String(fileName);
  if (!expand) {
    expandedFileName_ = fileName_;
  } else {
    expandedFileName_ = ExpandMacroPath(fileName);
    if (!FileExists(expandedFileName_)) return false;
  }
  handle_ = LoadDynLibrary(expandedFileName_);
  return handle_ != 0;
}

void TLib::Unload() {
  FreeDynLibrary(std::exchange(handle_, 0));
  fileName_.clear();
  expandedFileName_.clear();
}

void TLib::Dispose() {
  Unload();
  TRefObject::Dispose();
}

void* GetLibProc(const TLib* lib, const char* name) {
  if (!lib || lib->Handle() == 0 || !name) return nullptr;
  return dlsym(reinterpret_cast<void*>(intptr_t(lib->Handle())), name);
}

void FreeLibObject(TLib*& lib) { TRefObject::Free(std::exchange(lib, nullptr)); }
