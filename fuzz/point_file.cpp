// Fuzz target: point files from outside read into a small particle pool
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_engine.h"
#include "render/rpart.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool started = false;
    if (!started) {
        started = true;
        Fuzz_StartMemory({"-heapsize", "4096", "-zone", "256", "-particles", "512"});
        R_AllocParticles();
    }
    R_ResetParticles();
    const std::string text(reinterpret_cast<const char *>(data), size);  // ends at the first zero byte
    const int count = R_ReadPointText(text.c_str());
    const int live = R_LiveParticleCount();
    // Every point read has its particle, except the one that found the pool empty.
    if (count < 0 || live > r_particle_count || live + R_FreeParticleCount() != r_particle_count ||
        (count != live && count != live + 1) || (count == live + 1 && R_FreeParticleCount() != 0))
        std::abort();
    for (const particle_slot *p = r_active_particles; p; p = p->next)
        if (p->kind != PARTICLE_STILL || p->die != 99999)
            std::abort();
    return 0;
}
