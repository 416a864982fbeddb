// A deliberate leak, for scripts/fuzz to see that the sanitizers' reports name functions: without a
// working llvm-symbolizer a stack is only addresses, and fuzz/lsan.supp, which names functions,
// suppresses nothing. The leak's stack must name leak_for_the_symbolizer_check, and a suppression
// of that name must silence it.
#include <cstdio>
#include <cstring>

// Each block's only pointer lives in this frame, which is gone once it returns. The leak check
// takes any word that looks like a pointer for one, such as a stale copy in a register: of many
// blocks, all but the last few are reported.
extern "C" __attribute__((noinline)) void leak_for_the_symbolizer_check() {
  for (int i = 0; i < 16; ++i) {
    char* volatile kept = new char[31];
    std::strcpy(kept, "never freed, on purpose");
    if (i == 0) std::puts(kept);
  }
}

int main() {
  leak_for_the_symbolizer_check();
  return 0;
}
