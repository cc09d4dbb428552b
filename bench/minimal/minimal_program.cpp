// The floor a start is set against: a C++ program that links libstdc++ and nothing else,
// prints one line and ends.
#include <iostream>

int main() {
    std::cout << "ready" << std::endl;
    return 0;
}
