// Engine foundation: program entry
#include "core/hooks.h"

int main(int, char **) {
    Core_Init("Pell", nullptr, nullptr);
    return 0;
}
