// Game simulation: brush model loading (maps of versions 29, 30, "BSP2" and "2PSB")
#include "game/models/brushmodel.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "core/palette.h"
#include "core/strings.h"
#include "core/vecmath.h"
#include "engine/cmdline.h"
#include "engine/console.h"
#include "engine/cvar.h"
#include "engine/host.h"
#include "engine/memory.h"
#include "game/models/bspfile.h"
#include "game/hooks.h"
#include "game/models/model.h"
#include "game/server/server.h"

// Turns the lumps of a map file into arrays on the hunk that hang off loadmodel, the model being
// filled. Mod_LoadBrushModel picks the record layout from the version word, checks the lump
// directory, then runs the lump loaders in an order where later ones check their numbers against
// the counts and arrays of earlier ones. At the end the submodel setup builds hull 0 from the
// render nodes and copies the world into one model per submodel. Broken numbers mostly end in
// Host_Error, and the code after those checks relies on it not returning; missing textures and
// stray light samples are only reported. Texture names also set the has_ flags in level.
level_info level;

// The size is worked out in 64 bits, so a huge count is caught here and cannot wrap to a small
// block; what passes fits the int that Hunk_Alloc takes. The spare entries lie behind the first
// count and are not part of the stored counts. Callers depend on zeroed memory: texture slots with
// offset -1 are not written, and anim_next is tested before it is set.
void *Mod_AllocArray(int64_t count, int64_t spare, size_t size) {
    int64_t bytes = (count + spare) * static_cast<int64_t>(size);
    if (count < 0 || bytes > INT32_MAX - 64)
        Host_Error("Mod_LoadBrushModel: %s is too large to load", loadmodel->name);
    return Hunk_Alloc(static_cast<int>(bytes), loadname);
}

// An empty prefix matches nothing. Without the first test it would match whatever name is passed,
// since every string starts with the empty string.
int Mod_NamePrefixMatches(const char *text, const char *prefix) {
    return prefix[0] && String_StartsWithCaseless(text, prefix);
}

// Takes the larger distance from 0 on each axis and returns the length of that corner, so the
// sphere is centred on the model's origin and not on the middle of the box. Mins (-3, 0, 0) and
// maxs (1, 4, 0) give the corner (3, 4, 0) and the radius 5.
float Mod_BoundsRadius(const float *mins, const float *maxs) {
    float corner[3];
    for (int i = 0; i < 3; i++)
        corner[i] = std::fabs(mins[i]) > std::fabs(maxs[i]) ? std::fabs(mins[i]) : std::fabs(maxs[i]);
    return Vec3_Length(corner);
}

// ---- Header

// The four versions and their layouts.
struct bsp_version_row {
    int word;
    const bsp_kind *kind;
};
// Versions 29 and 30 share one record layout. What differs in 30, such as texture palettes,
// three-byte light samples and hull sizes, is chosen by testing loadmodel->version in the loaders,
// so a new row here is not enough for a version that differs in more than record sizes.
constexpr bsp_version_row bsp_versions[] = {
    {BSP_VERSION_29, &BSP_KIND_STANDARD},
    {BSP_VERSION_30, &BSP_KIND_STANDARD},
    {BSP_VERSION_2, &BSP_KIND_WIDE},
    {BSP_VERSION_2PSB, &BSP_KIND_WIDE_SHORT},
};

// The directory follows the 4-byte version word with 8 bytes per lump, so lump 2 has its offset at
// byte 20 and its length at byte 24. The loaders read lumps without checking against the file size
// again, so this has to run before them.
static void Mod_ReadHeader(bsp_file &file) {
    if (file.size < BSP_HEADER_SIZE)
        Host_Error("Mod_LoadBrushModel: %s is too short for a map header", loadmodel->name);
    for (int i = 0; i < LUMP_COUNT; i++) {
        bsp_lump &lump = file.lumps[i];
        lump.offset = BSP_Int32(file.base + 4 + i * 8);
        lump.length = BSP_Int32(file.base + 8 + i * 8);
        // The sum is taken in 64 bits, because an offset and a length that are both large would
        // overflow 32 bits and could pass as a small end. An empty lump may sit right at the end
        // of the file.
        if (lump.offset < 0 || lump.length < 0 || int64_t{lump.offset} + lump.length > file.size)
            Host_Error("Mod_LoadBrushModel: lump %d of %s lies outside the file (offset %d, length %d)", i,
                       loadmodel->name, lump.offset, lump.length);
    }
}

// The record count of a lump, which must hold whole records.
static int Mod_LumpCount(const bsp_file &file, int lump, int record_size, const char *routine) {
    // A remainder means the lump was written with another record size or was cut off, so the
    // records could not be trusted to line up. An empty lump passes and gives the count 0.
    if (file.length(lump) % record_size)
        Host_Error("%s: funny lump size in %s", routine, loadmodel->name);
    return file.length(lump) / record_size;
}

// ---- Vertices, edges, surface edges

static void Mod_LoadVertexes(const bsp_file &file) {
    int count = Mod_LumpCount(file, LUMP_VERTEXES, 12, "Mod_LoadVertexes");
    const uint8_t *in = file.lump(LUMP_VERTEXES);
    auto *out = static_cast<bsp_vertex *>(Mod_AllocArray(count, 8, sizeof(bsp_vertex)));
    loadmodel->vertices = out;
    loadmodel->vertex_count = count;
    for (int i = 0; i < count; i++, in += 12)
        for (int j = 0; j < 3; j++)
            out[i].position[j] = BSP_Float(in + 4 * j);
}

static void Mod_LoadEdges(const bsp_file &file) {
    const int size = file.kind->edge;
    int count = Mod_LumpCount(file, LUMP_EDGES, size, "Mod_LoadEdges");
    const uint8_t *in = file.lump(LUMP_EDGES);
    auto *out = static_cast<bsp_edge *>(Mod_AllocArray(count, 13, sizeof(bsp_edge)));
    loadmodel->edges = out;
    loadmodel->edge_count = count;
    for (int i = 0; i < count; i++, in += size) {
        for (int j = 0; j < 2; j++) {
            // Narrow files store vertex numbers in 16 bits without a sign, so they reach up to
            // 65535. Checking here lets Mod_SurfedgeStart index the vertices without a test of its
            // own.
            uint32_t v = file.kind->wide ? BSP_Uint32(in + 4 * j) : BSP_Uint16(in + 2 * j);
            if (v >= static_cast<uint32_t>(loadmodel->vertex_count))
                Host_Error("Mod_LoadEdges: edge %d names vertex %u of %d in %s", i, v, loadmodel->vertex_count,
                           loadmodel->name);
            out[i].v[j] = v;
        }
    }
}

static void Mod_LoadSurfedges(const bsp_file &file) {
    int count = Mod_LumpCount(file, LUMP_SURFEDGES, 4, "Mod_LoadSurfedges");
    const uint8_t *in = file.lump(LUMP_SURFEDGES);
    auto *out = static_cast<int32_t *>(Mod_AllocArray(count, 24, sizeof(int32_t)));
    loadmodel->surfedges = out;
    loadmodel->surfedge_count = count;
    for (int i = 0; i < count; i++, in += 4) {
        int32_t edge = BSP_Int32(in);
        // The sign gives the direction of travel and the size gives the edge: -5 is edge 5 walked
        // from its second vertex. The negation is done in 64 bits because the lowest 32-bit value
        // has no positive counterpart. The signed number is what gets stored.
        int64_t number = edge < 0 ? -int64_t{edge} : edge;
        if (number >= loadmodel->edge_count)
            Host_Error("Mod_LoadSurfedges: surface edge %d names edge %d of %d in %s", i, edge,
                       loadmodel->edge_count, loadmodel->name);
        out[i] = edge;
    }
}

// ---- Textures

// The primary (0-9) and alternate (10-19) frame of an animation name, or -1.
static int Mod_AnimationFrame(const char *name) {
    // The character after the '+' gives the frame, with lower case folded to upper: "+0" is 0,
    // "+9" is 9, "+a" is 10 and "+j" is 19. Other characters give -1, which stops the load in
    // Mod_LinkAnimations.
    int c = name[1];
    if (c >= 'a' && c <= 'z')
        c -= 'a' - 'A';
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'J')
        return 10 + c - 'A';
    return -1;
}

// Links one chain of frames: total ticks 2 x count, frame j runs from tick 2j to 2j + 2.
static void Mod_LinkAnimationFrames(bsp_texture **frames, int count, bsp_texture *alternate, const char *first) {
    // With 3 frames the total is 6 ticks, frame 1 covers ticks 2 to 4, and frame 2 leads back to
    // frame 0. A gap is found here: names for frames 0 and 2 alone give a count of 3 with slot 1
    // empty. A count of 0 does nothing.
    for (int j = 0; j < count; j++) {
        bsp_texture *frame = frames[j];
        if (!frame)
            Host_Error("Mod_LoadTextures: Missing frame %d of %s", j, first);
        frame->anim_total = 2 * count;
        frame->anim_min = 2 * j;
        frame->anim_max = 2 * j + 2;
        // A chain of one frame points to itself, so anim_next is set on linked frames of any chain
        // length. Mod_LinkAnimations uses that to tell which textures are done.
        frame->anim_next = frames[(j + 1) % count];
        if (alternate)
            frame->alternate_anims = alternate;
    }
}

// Each chain is gathered when its first unlinked texture comes up, and its other members are then
// skipped because their anim_next is set. The inner search can start at i, since a chain with an
// earlier member was already handled from there.
static void Mod_LinkAnimations() {
    bsp_texture **textures = loadmodel->textures;
    const int count = loadmodel->texture_count;
    for (int i = 0; i < count; i++) {
        bsp_texture *texture = textures[i];
        if (!texture || texture->name[0] != '+' || texture->anim_next)
            continue;
        bsp_texture *primary[10] = {}, *alternate[10] = {};
        int primary_count = 0, alternate_count = 0;
        for (int j = i; j < count; j++) {
            bsp_texture *other = textures[j];
            if (!other || other->name[0] != '+')
                continue;
            // Frames belong together when their names agree after the '+' and the frame character,
            // compared with case: "+0wall" and "+1wall" share the rest "wall".
            if (j != i && std::strcmp(other->name + 2, texture->name + 2) != 0)
                continue;
            int frame = Mod_AnimationFrame(other->name);
            if (frame < 0)
                Host_Error("Mod_LoadTextures: Bad animating texture %s", other->name);
            if (frame < 10) {
                primary[frame] = other;
                if (frame + 1 > primary_count)
                    primary_count = frame + 1;
            } else {
                alternate[frame - 10] = other;
                // The count is the highest slot plus one: frame 12 goes into slot 2 and needs a
                // count of 3.
                if (frame - 9 > alternate_count)
                    alternate_count = frame - 9;
            }
        }
        // The two chains point at each other's first frame. If the alternate chain lacks its frame
        // 0, the null passed here does no harm, because the next call meets the same empty slot
        // and stops the load.
        Mod_LinkAnimationFrames(primary, primary_count, alternate_count ? alternate[0] : nullptr, texture->name);
        Mod_LinkAnimationFrames(alternate, alternate_count, primary_count ? primary[0] : nullptr, texture->name);
    }
}

// Null for a texture kept outside the file: only its header, with every mip offset 0.
static bsp_texture *Mod_LoadTexture(const bsp_file &file, int slot, int offset) {
    const uint8_t *lump = file.lump(LUMP_TEXTURES);
    const int length = file.length(LUMP_TEXTURES);
    char name[17];
    // The fixed header is 40 bytes: 16 of name, then width, height and four mip offsets of 4 bytes
    // each. It must fit before its fields are read.
    if (offset < 0 || int64_t{offset} + 40 > length)
        Host_Error("Mod_LoadTextures: texture %d lies outside the texture lump of %s", slot, loadmodel->name);
    const uint8_t *in = lump + offset;
    std::memcpy(name, in, 16);
    name[16] = 0;  // a name that fills all 16 bytes has no end of its own
    if (!BSP_Uint32(in + 24) && !BSP_Uint32(in + 28) && !BSP_Uint32(in + 32) && !BSP_Uint32(in + 36))
        return nullptr;
    uint32_t width = BSP_Uint32(in + 16), height = BSP_Uint32(in + 20);
    // Sides that are multiples of 16 halve evenly down to the fourth mip level and make the texel
    // count divisible by 64, which the size calculation below needs to be exact.
    if (width & 15 || height & 15)
        Host_Error("Mod_LoadTextures: Texture %s is not 16 aligned", name);
    const uint64_t texels = uint64_t{width} * height;  // cannot overflow: both are 32-bit
    // Four levels hold 1 + 1/4 + 1/16 + 1/64 = 85/64 of the top level: 64 x 64 is 4096 texels and
    // 4096 / 64 x 85 = 5440 bytes. A texture with too many texels gets a size that no lump can
    // hold but that still leaves room for the additions in the next check.
    const int64_t pixels = texels <= uint64_t{INT32_MAX} ? static_cast<int64_t>(texels / 64 * 85) : INT64_MAX / 2;
    if (!width || !height || int64_t{offset} + 40 + pixels > length)
        Host_Error("Mod_LoadTextures: Texture %s (%u x %u) runs past the texture lump of %s", name, width, height,
                   loadmodel->name);
    uint32_t mip_offsets[4];
    for (int level = 0; level < 4; level++) {
        mip_offsets[level] = BSP_Uint32(in + 24 + 4 * level);
        // Mip offsets count from the start of the texture's header, so valid pixels lie between 40
        // and 40 + pixels. Level 1 of a 64 x 64 texture needs 1024 bytes and fits at 40 + 4096 =
        // 4136. The sum is 64-bit, so a large offset cannot wrap past the check.
        int64_t level_pixels = int64_t{width >> level} * (height >> level);
        if (mip_offsets[level] < 40 || mip_offsets[level] + level_pixels > 40 + pixels)
            Host_Error("Mod_LoadTextures: Texture %s has mip level %d outside its pixels in %s", name, level,
                       loadmodel->name);
    }

    // Header and pixels share one block, passed as a single record of the combined size, so the
    // pixels start right behind the bsp_texture.
    auto *texture = static_cast<bsp_texture *>(Mod_AllocArray(1, 0, sizeof(bsp_texture) + pixels));
    if (name[0]) {
        std::memcpy(texture->name, name, sizeof(name));
    } else {
        // The slot number keeps the made-up names apart within a map, so textures without a name
        // can still be told from one another.
        String_Format(texture->name, sizeof(texture->name), "unnamed%d", slot);
        Con_WriteVerboseWarning("unnamed texture in %s, renaming to %s", loadmodel->name, texture->name);
    }
    texture->width = width;
    texture->height = height;
    for (int level = 0; level < 4; level++)
        texture->offsets[level] = mip_offsets[level] - 40 + sizeof(bsp_texture);
    uint8_t *out_pixels = reinterpret_cast<uint8_t *>(texture + 1);
    std::memcpy(out_pixels, in + 40, static_cast<size_t>(pixels));

    if (loadmodel->version == BSP_VERSION_30) {
        // The texture's own palette follows its pixels and a 16-bit colour count.
        int64_t palette_at = int64_t{offset} + mip_offsets[0] + pixels + 2;
        // A palette is 256 colours of 3 bytes, 768 in all, and must lie fully inside the lump.
        if (palette_at + 768 > length)
            Host_Error("Mod_LoadTextures: Texture %s has no palette in %s", name, loadmodel->name);
        // The remap works on the copied pixels and leaves the file's bytes alone. If the hook
        // gives no palette, the pixels keep their indices into the texture's own palette.
        if (const unsigned char *palette = game_hooks.base_palette())
            Image_RemapToPalette(out_pixels, static_cast<int>(pixels), lump + palette_at, palette);
    } else if (!is_dedicated_server && String_StartsWithCaseless(texture->name, "sky")) {
        // The hook runs after size, offsets and pixels are in place, because the finished texture
        // is all it is handed. Dedicated servers and version 30 maps do not get here.
        game_hooks.classic_sky(texture);
    }
    return texture;
}

// Count and array are reset first, so a map without this lump leaves an empty texture list.
// Mod_LoadTexinfo then finds each texture number out of range and falls back to the missing
// texture.
static void Mod_LoadTextures(const bsp_file &file) {
    loadmodel->texture_count = 0;
    loadmodel->textures = nullptr;
    const int length = file.length(LUMP_TEXTURES);
    if (!length) {
        Con_WriteLine("Mod_LoadTextures: no textures in bsp file");
        return;
    }
    const uint8_t *lump = file.lump(LUMP_TEXTURES);
    // A lump too short to hold the count itself is given the count -1, so it fails the same check
    // as a count whose offset table does not fit.
    int32_t count = length >= 4 ? BSP_Int32(lump) : -1;
    if (count < 0 || 4 + int64_t{count} * 4 > length)
        Host_Error("Mod_LoadTextures: the texture count %d does not fit the texture lump of %s", count,
                   loadmodel->name);
    loadmodel->textures = static_cast<bsp_texture **>(Mod_AllocArray(count, 0, sizeof(bsp_texture *)));
    loadmodel->texture_count = count;
    int outside = 0;
    for (int i = 0; i < count; i++) {
        int32_t offset = BSP_Int32(lump + 4 + 4 * i);
        // The offset -1 marks an unused slot, which stays null and is not counted as kept outside
        // the file. Slots must keep their places, because texture placements refer to them by
        // number.
        if (offset != -1) {
            loadmodel->textures[i] = Mod_LoadTexture(file, i, offset);
            outside += !loadmodel->textures[i];
        }
    }
    if (outside)
        Con_WriteWarning("Mod_LoadTextures: %d texture(s) of %s are kept outside the file; drawn as missing", outside,
                         loadmodel->name);
    // Chains can join textures from anywhere in the list, so linking has to wait until the last
    // one is loaded.
    Mod_LinkAnimations();
}

// ---- Light data, planes, texture placements

static void Mod_LoadLighting(const bsp_file &file) {
    const int length = file.length(LUMP_LIGHTING);
    // Without light data the pointer stays null, which Mod_SetFaceSamples takes as an ordinary
    // unlit map and not as an error.
    loadmodel->lightdata = nullptr;
    loadmodel->lightdata_size = 0;
    if (!length)
        return;
    const uint8_t *in = file.lump(LUMP_LIGHTING);
    if (loadmodel->version == BSP_VERSION_30) {
        // Version 30 stores three bytes per sample, which are averaged to one: 30, 60 and 90
        // become 60. This shrinks the data to a third, and Mod_LoadFaces divides its light offsets
        // by 3 to match, so the two must change together. One or two bytes left over at the end
        // are dropped.
        int samples = length / 3;
        uint8_t *out = static_cast<uint8_t *>(Mod_AllocArray(samples, 0, 1));
        for (int i = 0; i < samples; i++, in += 3)
            out[i] = static_cast<uint8_t>((static_cast<float>(in[0]) + in[1] + in[2]) / 3.0f);
        loadmodel->lightdata = out;
        loadmodel->lightdata_size = samples;
    } else {
        loadmodel->lightdata = static_cast<uint8_t *>(Mod_AllocArray(length, 0, 1));
        std::memcpy(loadmodel->lightdata, in, static_cast<size_t>(length));
        loadmodel->lightdata_size = length;
    }
}

static void Mod_LoadPlanes(const bsp_file &file) {
    int count = Mod_LumpCount(file, LUMP_PLANES, 20, "Mod_LoadPlanes");
    const uint8_t *in = file.lump(LUMP_PLANES);
    // Room is made for twice the planes plus 12 more entries, but plane_count covers just those
    // from the file, and the range checks elsewhere use that count.
    auto *out = static_cast<bsp_plane *>(Mod_AllocArray((int64_t{count} + 6) * 2, 0, sizeof(bsp_plane)));
    loadmodel->planes = out;
    loadmodel->plane_count = count;
    for (int i = 0; i < count; i++, in += 20) {
        int bits = 0;
        for (int j = 0; j < 3; j++) {
            out[i].normal[j] = BSP_Float(in + 4 * j);
            // Bit j is set when the normal is negative on axis j: a normal of (-0.6, 0, -0.8)
            // gives 1 + 4 = 5. A zero component leaves its bit clear.
            if (out[i].normal[j] < 0)
                bits |= 1 << j;
        }
        out[i].distance = BSP_Float(in + 12);
        out[i].type = static_cast<uint8_t>(BSP_Int32(in + 16));
        out[i].sign_bits = static_cast<uint8_t>(bits);
    }
}

static void Mod_LoadTexinfo(const bsp_file &file) {
    int count = Mod_LumpCount(file, LUMP_TEXINFO, 40, "Mod_LoadTexinfo");
    const uint8_t *in = file.lump(LUMP_TEXINFO);
    auto *out = static_cast<bsp_texinfo *>(Mod_AllocArray(count, 6, sizeof(bsp_texinfo)));
    loadmodel->texinfos = out;
    loadmodel->texinfo_count = count;
    int missing = 0;
    for (int i = 0; i < count; i++, in += 40) {
        // The first four floats go to the s axis and the next four to the t axis. In each row
        // three are a direction and the fourth is a shift that CalcSurfaceExtents adds. The length
        // taken below covers just the direction.
        for (int j = 0; j < 8; j++)
            out[i].vecs[j / 4][j % 4] = BSP_Float(in + 4 * j);
        float l = (Vec3_Length(out[i].vecs[0]) + Vec3_Length(out[i].vecs[1])) * 0.5f;
        double len = l;
        // The shorter the axes, the more the texture is stretched and the higher the value: a mean
        // length of 1 gives 1, 0.5 gives 2, 0.4 gives 3 and 0.25 gives 4.
        out[i].mip_adjust = len < 0.32 ? 4 : len < 0.49 ? 3 : len < 0.99 ? 2 : 1;
        int32_t texture = BSP_Int32(in + 32);
        out[i].flags = BSP_Int32(in + 36);
        if (texture < 0 || texture >= loadmodel->texture_count || !loadmodel->textures[texture]) {
            out[i].texture = game_hooks.missing_texture();
            out[i].flags = 0;
            missing++;
        } else {
            out[i].texture = loadmodel->textures[texture];
        }
    }
    if (missing && loadmodel->texture_count > 1)
        Con_WriteLine("Mod_LoadTexinfo: %d texture(s) missing from BSP file", missing);
}

// ---- Faces

// The vertex that starts surface edge i of the model.
static const float *Mod_SurfedgeStart(int i) {
    // No range checks are needed here because Mod_LoadEdges and Mod_LoadSurfedges already made
    // them. The index i itself must be below surfedge_count, which Mod_LoadFaces checks before it
    // measures a face.
    int32_t edge = loadmodel->surfedges[i];
    const bsp_edge &e = loadmodel->edges[edge >= 0 ? edge : -edge];
    return loadmodel->vertices[edge >= 0 ? e.v[0] : e.v[1]].position;
}

// A value as the 16-bit fields keep it: whole, then wrapped into 16 bits.
static int16_t Mod_Short(double value) {
    // The test is written so that NaN fails it too, as comparisons with NaN are false. Converting
    // such values to an integer would be undefined. What passes loses its fraction and wraps:
    // 40000 becomes -25536.
    if (!(value > -4e18 && value < 4e18))  // NaN, or beyond what converts to a whole number
        return 0;
    return static_cast<int16_t>(static_cast<int64_t>(value));
}

// Projects the corners onto the two texture axes and widens the range outwards to multiples of 16.
// Values from 10 to 50 give low 0 and high 4, so the minimum is 0 and the extent 64. A face
// without edges keeps the starting values, which makes the extent negative and stops the load
// unless the face is TEXINFO_SPECIAL.
static void CalcSurfaceExtents(bsp_surface *surface) {
    float mins[2] = {999999, 999999}, maxs[2] = {-99999, -99999};
    const bsp_texinfo *tex = surface->texinfo;
    for (int i = 0; i < surface->edge_count; i++) {
        const float *v = Mod_SurfedgeStart(surface->first_edge + i);
        for (int j = 0; j < 2; j++) {
            // The sum is formed in double and rounded to float once. Rounding at each step could
            // push a value over a multiple of 16 and so change the size of the light map.
            float value = static_cast<float>(double{v[0]} * tex->vecs[j][0] + double{v[1]} * tex->vecs[j][1] +
                                             double{v[2]} * tex->vecs[j][2] + tex->vecs[j][3]);
            if (value < mins[j])
                mins[j] = value;
            if (value > maxs[j])
                maxs[j] = value;
        }
    }
    for (int j = 0; j < 2; j++) {
        double low = std::floor(mins[j] / 16.0), high = std::ceil(maxs[j] / 16.0);
        double extent = (high - low) * 16;
        surface->texture_mins[j] = Mod_Short(low * 16);
        surface->extents[j] = Mod_Short(extent);
        // Special faces keep whatever 16-bit extent came out, however large. Mod_SetFaceSamples
        // does not multiply their light size for the same kind of face.
        if (tex->flags & TEXINFO_SPECIAL)
            continue;
        // The 16-bit value is what the limit is about; the whole one must also be in range, so
        // that an extent past the 16-bit range cannot wrap to a small one.
        if (surface->extents[j] > 2000 || !(extent >= 0 && extent <= 2000))
            Host_Error("CalcSurfaceExtents: Bad surface extents %d (MAX: %d), texture is %s.",
                       surface->extents[j] > 2000 || !(extent > -1e9 && extent < 1e9) ? surface->extents[j]
                                                                                    : static_cast<int>(extent),
                       2000, tex->texture ? tex->texture->name : "");
        if (extent > 256)
            Con_WriteVerboseWarning("%d surface extents exceed standard limit of %d.", static_cast<int>(extent), 256);
    }
}

// The box comes straight from the face's corners. A face without edges keeps mins above maxs.
static void Mod_ComputeSurfaceBounds(bsp_surface *surface) {
    for (int j = 0; j < 3; j++) {
        surface->mins[j] = 9999999;
        surface->maxs[j] = -9999999;
    }
    for (int i = 0; i < surface->edge_count; i++) {
        const float *v = Mod_SurfedgeStart(surface->first_edge + i);
        for (int j = 0; j < 3; j++) {
            if (v[j] < surface->mins[j])
                surface->mins[j] = v[j];
            if (v[j] > surface->maxs[j])
                surface->maxs[j] = v[j];
        }
    }
}

// Light samples of a face: one light map per style up to the first unused (255). False when
// they run outside the light data; the face is then unlit.
static bool Mod_SetFaceSamples(bsp_surface *surface, int32_t offset) {
    surface->samples = nullptr;
    // The offset -1 means the face has no light of its own. That is normal, so it returns true and
    // is not counted in the warning.
    if (offset == -1 || !loadmodel->lightdata)
        return true;
    int styles = 0;
    while (styles < 4 && surface->styles[styles] != 255)
        styles++;
    // One byte per sample: a 5 x 5 light map with two styles needs 50 bytes. Special faces need
    // just a starting offset inside the data, since their extents were not limited and the product
    // could mean nothing.
    int64_t needed = (surface->texinfo->flags & TEXINFO_SPECIAL)
                         ? 0
                         : int64_t{surface->light_width} * surface->light_height * styles;
    if (offset < 0 || offset >= loadmodel->lightdata_size || offset + needed > loadmodel->lightdata_size)
        return false;
    surface->samples = loadmodel->lightdata + offset;
    return true;
}

// Sorts faces by the start of the texture name. It must run after the extents, light size and
// samples are worked out, because for '*' textures it overwrites texture_mins and extents with
// fixed values while light_width and light_height stay as computed.
static void Mod_SetTextureFlags(bsp_surface *surface) {
    const bsp_texture *texture = surface->texinfo->texture;
    if (!texture)
        return;
    const char *name = texture->name;
    if (String_StartsWithCaseless(name, "sky")) {
        surface->flags |= SURFACE_SKY | SURFACE_TILED;
        level.has_sky = 1;
    } else if (name[0] == '*') {
        surface->flags |= SURFACE_TURBULENT | SURFACE_TILED;
        for (int j = 0; j < 2; j++) {
            surface->texture_mins[j] = -8192;
            surface->extents[j] = 16384;
        }
        // Lava and slime are tested before the teleport prefix, so they win if the prefix would
        // match them as well. The prefix comes from a console variable read at load time; if it is
        // empty nothing matches, and the remaining '*' names count as water.
        if (std::strncmp(name, "*lava", 5) == 0) {
            surface->flags |= SURFACE_LAVA;
            level.has_lava = 1;
        } else if (std::strncmp(name, "*slime", 6) == 0) {
            surface->flags |= SURFACE_SLIME;
            level.has_slime = 1;
        } else if (Mod_NamePrefixMatches(name, r_texprefix_tele.text)) {
            surface->flags |= SURFACE_TELEPORT;
            level.has_teleport = 1;
        } else {
            surface->flags |= SURFACE_WATER;
            level.has_water = 1;
        }
    } else if (name[0] == '{') {
        surface->flags |= SURFACE_FENCE;
    }
}

static void Mod_LoadFaces(const bsp_file &file) {
    const bsp_kind &kind = *file.kind;
    int count = Mod_LumpCount(file, LUMP_FACES, kind.face, "Mod_LoadFaces");
    const uint8_t *in = file.lump(LUMP_FACES);
    auto *out = static_cast<bsp_surface *>(Mod_AllocArray(count, 6, sizeof(bsp_surface)));
    loadmodel->surfaces = out;
    loadmodel->surface_count = count;
    if (!kind.wide && count > 32767)
        Con_WriteVerboseWarning("%d faces exceeds standard limit of %d.", count, 32767);

    int unlit = 0;  // faces whose light samples lie outside the light data
    for (int i = 0; i < count; i++, in += kind.face) {
        // Both layouts are read into the same 32-bit variables, so the checks and everything after
        // them are shared. The order of the fields is the same; only their widths and byte
        // positions differ.
        int32_t plane, side, first_edge, edge_count, texinfo, light_offset;
        const uint8_t *styles;
        if (kind.wide) {
            plane = BSP_Int32(in);
            side = BSP_Int32(in + 4);
            first_edge = BSP_Int32(in + 8);
            edge_count = BSP_Int32(in + 12);
            texinfo = BSP_Int32(in + 16);
            styles = in + 20;
            light_offset = BSP_Int32(in + 24);
        } else {
            plane = BSP_Int16(in);
            side = BSP_Int16(in + 2);
            first_edge = BSP_Int32(in + 4);
            edge_count = BSP_Int16(in + 8);
            texinfo = BSP_Int16(in + 10);
            styles = in + 12;
            light_offset = BSP_Int32(in + 16);
        }
        if (plane < 0 || plane >= loadmodel->plane_count)
            Host_Error("Mod_LoadFaces: face %d names plane %d of %d in %s", i, plane, loadmodel->plane_count,
                       loadmodel->name);
        if (texinfo < 0 || texinfo >= loadmodel->texinfo_count)
            Host_Error("Mod_LoadFaces: face %d names texture placement %d of %d in %s", i, texinfo,
                       loadmodel->texinfo_count, loadmodel->name);
        // The whole range is checked once here, which covers the later loops over the face's
        // edges. The sum is 64-bit so that a huge first edge cannot wrap round.
        if (first_edge < 0 || edge_count < 0 || int64_t{first_edge} + edge_count > loadmodel->surfedge_count)
            Host_Error("Mod_LoadFaces: face %d has %d surface edges from %d, of %d in %s", i, edge_count, first_edge,
                       loadmodel->surfedge_count, loadmodel->name);

        bsp_surface *surface = &out[i];
        surface->first_edge = first_edge;
        surface->edge_count = edge_count;
        // A plain assignment that sets the starting flags; Mod_SetTextureFlags later adds its own
        // bits to them.
        surface->flags = side ? SURFACE_PLANE_BACK : 0;
        surface->plane = loadmodel->planes + plane;
        surface->texinfo = loadmodel->texinfos + texinfo;
        std::memcpy(surface->styles, styles, 4);
        // The light data was reduced to one byte per sample, so the offset shrinks with it. The
        // marker -1 must be left out: -1 / 3 is 0 in integer division and would give an unlit face
        // the samples at the start of the data.
        if (loadmodel->version == BSP_VERSION_30 && light_offset != -1)
            light_offset /= 3;

        CalcSurfaceExtents(surface);
        // A light sample sits at every 16 texels with one at both ends, so an extent of 64 gives
        // 64 / 16 + 1 = 5. Mod_SetFaceSamples uses both sizes, so they have to be set before it
        // runs.
        surface->light_width = (surface->extents[0] >> 4) + 1;
        surface->light_height = (surface->extents[1] >> 4) + 1;
        unlit += !Mod_SetFaceSamples(surface, light_offset);
        Mod_ComputeSurfaceBounds(surface);
        Mod_SetTextureFlags(surface);
    }
    if (unlit)
        Con_WriteWarning("Mod_LoadFaces: %d face(s) of %s have light samples outside the light data; drawn unlit",
                         unlit, loadmodel->name);
}

static void Mod_LoadMarksurfaces(const bsp_file &file) {
    const int size = file.kind->marksurface;
    int count = Mod_LumpCount(file, LUMP_MARKSURFACES, size, "Mod_LoadMarksurfaces");
    const uint8_t *in = file.lump(LUMP_MARKSURFACES);
    auto *out = static_cast<bsp_surface **>(Mod_AllocArray(count, 0, sizeof(bsp_surface *)));
    loadmodel->marksurfaces = out;
    loadmodel->marksurface_count = count;
    if (!file.kind->wide && count > 32767)
        Con_WriteVerboseWarning("%d marksurfaces exceeds standard limit of %d.", count, 32767);
    for (int i = 0; i < count; i++, in += size) {
        // Narrow files store the face number without a sign, so the test for negative numbers
        // matters for wide files. The 64-bit variable holds both forms unchanged.
        int64_t face = file.kind->wide ? BSP_Int32(in) : BSP_Uint16(in);
        if (face < 0 || face >= loadmodel->surface_count)
            Host_Error("Mod_LoadMarksurfaces: bad surface number");
        out[i] = loadmodel->surfaces + face;
    }
}

// ---- Clip nodes, hulls and submodels

// The boxes of hulls 1 to 3.
struct hull_box {
    float mins[3], maxs[3];
};
// The row for hull h is at h - 1, since hull 0 has no box here. The third row is copied into hull
// 3 for these maps too, but the hull is marked as not available.
constexpr hull_box hull_boxes_standard[3] = {
    {{-16, -16, -24}, {16, 16, 32}},
    {{-32, -32, -24}, {32, 32, 64}},
    {{-16, -16, -6}, {16, 16, 30}},
};
constexpr hull_box hull_boxes_30[3] = {
    {{-16, -16, -36}, {16, 16, 36}},
    {{-32, -32, -32}, {32, 32, 32}},
    {{-16, -16, -18}, {16, 16, 18}},
};

static void Mod_LoadClipnodes(const bsp_file &file) {
    const bsp_kind &kind = *file.kind;
    int count = Mod_LumpCount(file, LUMP_CLIPNODES, kind.clipnode, "Mod_LoadClipnodes");
    const uint8_t *in = file.lump(LUMP_CLIPNODES);
    auto *out = static_cast<bsp_clipnode *>(Mod_AllocArray(count, 0, sizeof(bsp_clipnode)));
    loadmodel->clipnodes = out;
    loadmodel->clipnode_count = count;
    if (!kind.wide && count > 32767)
        Con_WriteVerboseWarning("%d clipnodes exceeds standard limit of %d.", count, 32767);

    const bool v30 = loadmodel->version == BSP_VERSION_30;
    const hull_box *boxes = v30 ? hull_boxes_30 : hull_boxes_standard;
    // Hulls 1 to 3 share one array of clip nodes and one of planes and differ in their box and
    // starting node. The start is 0 for now and is replaced for each submodel in
    // Mod_SetupSubmodels.
    for (int h = 1; h < 4; h++) {
        clip_hull &hull = loadmodel->hulls[h];
        hull.clipnodes = out;
        hull.planes = loadmodel->planes;
        hull.first_clipnode = 0;
        hull.last_clipnode = count - 1;
        for (int j = 0; j < 3; j++) {
            hull.clip_mins[j] = boxes[h - 1].mins[j];
            hull.clip_maxs[j] = boxes[h - 1].maxs[j];
        }
        hull.available = h < 3 || v30;
    }

    for (int i = 0; i < count; i++, in += kind.clipnode) {
        out[i].plane_number = BSP_Int32(in);
        if (out[i].plane_number < 0 || out[i].plane_number >= loadmodel->plane_count)
            Host_Error("Mod_LoadClipnodes: planenum out of bounds");
        for (int j = 0; j < 2; j++) {
            int32_t child;
            if (kind.wide) {
                child = BSP_Int32(in + 4 + 4 * j);
                if (child >= count)
                    Host_Error("Mod_LoadClipnodes: clip node %d names clip node %d of %d in %s", i, child, count,
                               loadmodel->name);
            } else {
                // A child is either a clip node or a negative contents value squeezed into 16
                // bits. Numbers below the count are nodes; the rest are made negative, so 65535
                // becomes -1 and 65534 becomes -2. Splitting at the count and not at 32768 lets
                // narrow maps use more than 32767 clip nodes.
                child = BSP_Uint16(in + 4 + 2 * j);
                if (child >= count)
                    child -= 65536;
            }
            out[i].children[j] = child;
        }
    }
}

// Hull 0: the render nodes as clip nodes, their leaf children replaced by the leafs' contents.
static void Mod_MakeHull0() {
    const int count = loadmodel->node_count;
    auto *out = static_cast<bsp_clipnode *>(Mod_AllocArray(count, 0, sizeof(bsp_clipnode)));
    clip_hull &hull = loadmodel->hulls[0];
    hull.clipnodes = out;
    hull.planes = loadmodel->planes;
    hull.first_clipnode = 0;
    hull.last_clipnode = count - 1;
    hull.available = 1;
    for (int i = 0; i < count; i++) {
        const bsp_node &node = loadmodel->nodes[i];
        // Pointers are turned back into numbers by their distance from the start of the array, so
        // planes and nodes must already be loaded and the node's plane must come from
        // loadmodel->planes.
        out[i].plane_number = static_cast<int32_t>(node.plane - loadmodel->planes);
        for (int j = 0; j < 2; j++) {
            const bsp_tree_part *child = node.children[j];
            // A negative contents value marks a leaf, and it becomes the child directly. Other
            // children are render nodes, and their index carries over unchanged, because clip node
            // i is made from render node i.
            out[i].children[j] = child->contents < 0
                                     ? child->contents
                                     : static_cast<int32_t>(static_cast<const bsp_node *>(child) - loadmodel->nodes);
        }
    }
}

// A walk of the clip nodes below head that meets a clip node twice on one path would never end.
// state: 0 not seen, 1 on the path being walked, 2 walked to the end.
static void Mod_CheckClipTree(const clip_hull &hull, int head, std::vector<uint8_t> &state, int submodel, int number) {
    // A negative head is a contents value with nothing below it. The state is shared between
    // calls, so parts walked for an earlier submodel are skipped and the total work stays in line
    // with the number of nodes.
    if (head < 0 || state[head])
        return;
    struct step {
        int node, child;
    };
    // An explicit stack is used so that a very deep tree cannot exhaust the call stack. A node
    // stays on it until both children are done, so state 1 means exactly the nodes on the current
    // path.
    std::vector<step> stack = {{head, 0}};
    state[head] = 1;
    while (!stack.empty()) {
        step &top = stack.back();
        if (top.child == 2) {
            state[top.node] = 2;
            stack.pop_back();
            continue;
        }
        // The child is copied out and the counter moved on before the push below, because
        // push_back may move the stack's storage and leave top pointing at freed memory.
        int child = hull.clipnodes[top.node].children[top.child++];
        // A node already walked to its end may be reached again by another path. That is sharing
        // and not a loop, so it is skipped and not reported.
        if (child < 0 || state[child] == 2)
            continue;
        if (state[child] == 1)
            Host_Error("Mod_LoadSubmodels: hull %d of model %d loops through clip node %d in %s", number, submodel,
                       child, loadmodel->name);
        state[child] = 1;
        stack.push_back({child, 0});
    }
}

static void Mod_CheckHulls(int submodel, const bsp_submodel &sub, std::vector<uint8_t> &node_state,
                           std::vector<uint8_t> &clip_state) {
    // Hull 0 must start at a real node, while the other hulls may have a negative head, so just
    // their upper bound is checked. These tests come before the tree walks, which use the head as
    // an index.
    if (sub.headnode[0] < 0 || sub.headnode[0] >= loadmodel->node_count)
        Host_Error("Mod_LoadSubmodels: model %d names head node %d of %d in %s", submodel, sub.headnode[0],
                   loadmodel->node_count, loadmodel->name);
    for (int h = 1; h < 4; h++)
        if (loadmodel->hulls[h].available && sub.headnode[h] >= loadmodel->clipnode_count)
            Host_Error("Mod_LoadSubmodels: model %d names head clip node %d of %d for hull %d in %s", submodel,
                       sub.headnode[h], loadmodel->clipnode_count, h, loadmodel->name);
    if (sub.first_face < 0 || sub.face_count < 0 ||
        int64_t{sub.first_face} + sub.face_count > loadmodel->surface_count)
        Host_Error("Mod_LoadSubmodels: model %d has %d faces from %d, of %d in %s", submodel, sub.face_count,
                   sub.first_face, loadmodel->surface_count, loadmodel->name);
    // The count has to stay below the number of leafs in the file, so leaf number visleafs still
    // exists. With no leafs the bound becomes 1, which lets a count of 0 through.
    if (sub.visleafs < 0 || sub.visleafs >= (loadmodel->file_leaf_count > 0 ? loadmodel->file_leaf_count : 1))
        Host_Error("Mod_LoadSubmodels: model %d claims %d visible leafs of %d in %s", submodel, sub.visleafs,
                   loadmodel->file_leaf_count, loadmodel->name);
    // Hull 0 has its own state array because its nodes are numbered separately. Hulls 1 to 3 share
    // one, as they walk the same clip nodes.
    Mod_CheckClipTree(loadmodel->hulls[0], sub.headnode[0], node_state, submodel, 0);
    for (int h = 1; h < 4; h++)
        if (loadmodel->hulls[h].available)
            Mod_CheckClipTree(loadmodel->hulls[h], sub.headnode[h], clip_state, submodel, h);
}

static void Mod_LoadSubmodels(const bsp_file &file) {
    int count = Mod_LumpCount(file, LUMP_MODELS, 64, "Mod_LoadSubmodels");
    if (count > MAX_MODELS)
        Host_Error("Mod_LoadSubmodels: count > MAX_MODELS");
    if (!count)  // without model 0 the world has no head nodes to collide against
        Host_Error("Mod_LoadSubmodels: %s has no models", loadmodel->name);
    const uint8_t *in = file.lump(LUMP_MODELS);
    auto *out = static_cast<bsp_submodel *>(Mod_AllocArray(count, 0, sizeof(bsp_submodel)));
    loadmodel->submodels = out;
    loadmodel->submodel_count = count;
    for (int i = 0; i < count; i++, in += 64) {
        for (int j = 0; j < 3; j++) {
            // The box grows by one unit on each side: -16 to 16 in the file becomes -17 to 17. The
            // radius and the rotation boxes are later made from these wider values.
            out[i].mins[j] = BSP_Float(in + 4 * j) - 1;
            out[i].maxs[j] = BSP_Float(in + 12 + 4 * j) + 1;
            out[i].origin[j] = BSP_Float(in + 24 + 4 * j);
        }
        for (int j = 0; j < 4; j++)
            out[i].headnode[j] = BSP_Int32(in + 36 + 4 * j);
        out[i].visleafs = BSP_Int32(in + 52);
        out[i].first_face = BSP_Int32(in + 56);
        out[i].face_count = BSP_Int32(in + 60);
    }
    if (out[0].visleafs > MAX_MAP_LEAFS)
        Host_Error("Mod_LoadSubmodels: too many visleafs (%d, max = %d) in %s", out[0].visleafs, MAX_MAP_LEAFS,
                   loadmodel->name);
    if (out[0].visleafs > 8192)
        Con_WriteVerboseWarning("%d visleafs exceeds standard limit of %d.", out[0].visleafs, 8192);
}

// Builds hull 0 from the nodes, then puts every submodel into its slot, each a copy of the world with its own fields.
static void Mod_SetupSubmodels() {
    Mod_MakeHull0();
    loadmodel->frame_count = 2;

    // One byte per node, starting at 0 for not seen. They live outside the loop so that the
    // submodels share what has been walked.
    std::vector<uint8_t> node_state(static_cast<size_t>(loadmodel->node_count));
    std::vector<uint8_t> clip_state(static_cast<size_t>(loadmodel->clipnode_count));

    model *mod = loadmodel;
    // Taken before the loop, because mod moves on to the submodels and their names start with '*'.
    const bool world_is_server_model = std::strcmp(mod->name, sv.model_name) == 0;
    for (int i = 0; i < mod->submodel_count; i++) {
        const bsp_submodel &sub = mod->submodels[i];
        Mod_CheckHulls(i, sub, node_state, clip_state);
        // These fields were copied from the previous model, so each pass has to overwrite what
        // belongs to one submodel. The arrays themselves are shared through the copied pointers.
        mod->hulls[0].first_clipnode = sub.headnode[0];
        for (int h = 1; h < 4; h++) {
            mod->hulls[h].first_clipnode = sub.headnode[h];
            mod->hulls[h].last_clipnode = mod->clipnode_count - 1;
        }
        mod->first_model_surface = sub.first_face;
        mod->model_surface_count = sub.face_count;
        for (int j = 0; j < 3; j++) {
            mod->mins[j] = sub.mins[j];
            mod->maxs[j] = sub.maxs[j];
        }
        mod->radius = Mod_BoundsRadius(mod->mins, mod->maxs);
        for (int j = 0; j < 3; j++) {
            // A cube with the radius as its half side holds the model however it is turned about
            // its origin, since no corner of its box lies farther away than the radius.
            mod->rotation_mins[j] = mod->yaw_mins[j] = -mod->radius;
            mod->rotation_maxs[j] = mod->yaw_maxs[j] = mod->radius;
        }
        mod->leaf_count = sub.visleafs;
        // The world keeps the bounds it already had when it is the server's own map. Submodels,
        // and worlds loaded under another name, take them from their box.
        if (i > 0 || !world_is_server_model)
            for (int j = 0; j < 3; j++) {
                mod->bounds_mins[j] = mod->mins[j];
                mod->bounds_maxs[j] = mod->maxs[j];
            }
        // Submodel 0 is the world and keeps its name; submodel 1 becomes "*1" and so on. The last
        // one has no successor to prepare.
        if (i < mod->submodel_count - 1) {
            char name[10];
            String_Format(name, sizeof(name), "*%d", i + 1);
            model *next = Mod_FindName(name);
            *next = *mod;
            // The copy has just overwritten the name that Mod_FindName set up, so it is written
            // back, or the slot would carry the name of the model it was copied from.
            String_Copy(next->name, name, sizeof(next->name));
            // loadmodel moves along too, since Mod_CheckHulls reads its hulls and counts through
            // it. After the loop it points at the last submodel and no longer at the world.
            loadmodel = mod = next;
        }
    }
}

// ---- The whole load

static const bsp_kind *Mod_KindOfVersion(int version) {
    for (const bsp_version_row &row : bsp_versions)
        if (row.word == version)
            return row.kind;
    return nullptr;
}

static void Mod_NoteCurrentMap(model *mod) {
    const char *client_world = game_hooks.client_world_name();
    // The map is current if its name matches the server's or the client's, ignoring case. The
    // tests for empty names keep a side with no map loaded from matching.
    mod->is_current_map = (sv.model_name[0] && String_EqualCaseless(loadname, sv.name)) ||
                          (client_world[0] && String_EqualCaseless(client_world, loadname));
    Con_WriteDevLine("loadname     = \"%s\" ", loadname);
    Con_WriteDevLine("sv.modelname = \"%s\" ", sv.model_name);
    Con_WriteDevLine("cl.modelname = \"%s\" (this can be blank for first pass)", client_world);
}

void Mod_LoadBrushModel(model *mod, void *buffer, int size) {
    // Set first, because the loaders and their error messages work through loadmodel and not
    // through a parameter.
    loadmodel = mod;
    mod->type = MODEL_BRUSH;
    bsp_file file = {};
    file.base = static_cast<const uint8_t *>(buffer);
    file.size = size;
    // A file shorter than the version word gets version 0, which has no layout, so it is refused
    // before anything else is read.
    mod->version = size >= 4 ? BSP_Int32(file.base) : 0;
    file.kind = Mod_KindOfVersion(mod->version);
    if (!file.kind)
        Host_Error("Mod_LoadBrushModel: %s has wrong version number (%d should be %d (Brint) or %d (HalfLife))",
                   mod->name, mod->version, BSP_VERSION_29, BSP_VERSION_30);
    // Runs before the submodels are made, so their copies of the world carry the same
    // is_current_map.
    Mod_NoteCurrentMap(mod);
    Mod_ReadHeader(file);

    // The order matters: edges need the vertex count, texture placements need the textures, faces
    // need planes, placements, surface edges and light data, and marksurfaces need the faces. Clip
    // nodes need the planes, and the final setup needs both node arrays and the submodel records.
    Mod_LoadVertexes(file);
    Mod_LoadEdges(file);
    Mod_LoadSurfedges(file);
    Mod_LoadTextures(file);
    Mod_LoadLighting(file);
    Mod_LoadPlanes(file);
    Mod_LoadTexinfo(file);
    Mod_LoadFaces(file);
    Mod_LoadMarksurfaces(file);
    Mod_LoadVisibilityAndLeafs(file);
    Mod_LoadNodes(file);
    Mod_LoadClipnodes(file);
    Mod_LoadEntities(file);
    Mod_LoadSubmodels(file);
    Mod_SetupSubmodels();
}
