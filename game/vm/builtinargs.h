// Game simulation: the parameter slots and result words that builtins read and write
#pragma once

#include <cstdint>

#include "game/vm/edict.h"
#include "game/vm/progs.h"

inline float PF_Float(int n) {
    return progs.globals[OFS_PARM0 + OFS_PARM_WORDS * n];
}
inline float *PF_Vector(int n) {
    return &progs.globals[OFS_PARM0 + OFS_PARM_WORDS * n];
}
inline int32_t PF_Word(int n) {
    return PR_GlobalWords()[OFS_PARM0 + OFS_PARM_WORDS * n];
}
inline const char *PF_String(int n) {
    return PR_GetString(PF_Word(n));
}
inline edict *PF_Entity(int n) {
    return ED_FromHandle(PF_Word(n));
}
inline void PF_ReturnFloat(float value) {
    progs.globals[OFS_RETURN] = value;
}
inline void PF_ReturnVector(const float *value) {
    for (int i = 0; i < 3; i++)
        progs.globals[OFS_RETURN + i] = value[i];
}
inline void PF_ReturnEntity(const edict *entity) {
    PR_GlobalWords()[OFS_RETURN] = ED_ToHandle(entity);
}
inline edict *PF_Self() {
    return ED_FromHandle(PR_Globals()->self);
}

// The texts of the parameters from first up to the call's argument count, joined and cut at
// 1023 characters; valid until the next join.
const char *PF_JoinTexts(int first);
// The number of a client entity (1 .. max players), or 0 for any other entity.
int PF_ClientNumber(const edict *entity);
