#include "platform/d3d11/d3dShaderCode.h"

#include <map>
#include <mutex>
#include <utility>

namespace d3d11 {
namespace {

struct TRegistry {
  std::mutex lock;
  std::map<std::pair<std::string, int>, std::string, std::less<>> code;
};

TRegistry& Registry() {
  static TRegistry* r = new TRegistry;  // lives to the end of the process: shaders may compile late
  return *r;
}

}  // namespace

void RegisterShaderCode(std::string_view bytecode, TShaderStage stage, std::string glsl) {
  TRegistry& r = Registry();
  std::lock_guard g(r.lock);
  r.code[{std::string(bytecode), static_cast<int>(stage)}] = std::move(glsl);
}

std::string FindShaderCode(std::string_view bytecode, TShaderStage stage) {
  TRegistry& r = Registry();
  std::lock_guard g(r.lock);
  auto it = r.code.find(std::pair<std::string, int>{std::string(bytecode), static_cast<int>(stage)});
  return it == r.code.end() ? std::string() : it->second;
}

}  // namespace d3d11
