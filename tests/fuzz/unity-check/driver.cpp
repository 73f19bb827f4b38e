#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main() { return LLVMFuzzerTestOneInput(nullptr, 0); }
