#include <cstdio>

int main() {
    std::puts("quorvel-cli: not built yet");
    return 0;
}
