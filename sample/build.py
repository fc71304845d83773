#!/usr/bin/env python3
"""Sample game builder: writes OUT/ul1/pak0.pak from the sample's scripts, its own pictures, its
game logic (progs/*.pas, assembled into progs.dat), its start map (maps/start.json, compiled as
version 29 without extra files) with its location file, the player model, a glowing sprite and its sounds (the looping ambient sounds
that the sound module plays in water and under sky, and the sounds the logic precaches); and
OUT/ul1/music/track02.mp3, the start map's music, a tune encoded by lame (left out, with a line,
where lame is not installed).

Command:
  build.py OUT_FOLDER
"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))

import aliasmodel  # noqa: E402
import mapmaker  # noqa: E402
import pak       # noqa: E402
import pictures  # noqa: E402
import progsasm  # noqa: E402
import progswrite  # noqa: E402
import sprite as spritemaker  # noqa: E402
import sbarpics  # noqa: E402
import wad       # noqa: E402
import wav       # noqa: E402
from pictures import BLACK, DARK_GREY, GREY, LIGHT_GREY, WHITE, Picture  # noqa: E402

SCRIPTS = ("brint.rc", "default.cfg")
PROGS = os.path.join(HERE, "progs")
MAPS = os.path.join(HERE, "maps")
BUILT_MAPS = ("start", "hall")
from sbarpics import BROWN, BLUE, GREEN, RED, GOLD  # noqa: E402
FIRE_FIRST = 224                                # full-bright fire colours


shade, panel, disc = sbarpics.shade, sbarpics.panel, sbarpics.disc


def backtile():
    pic = Picture(64, 64)
    for y in range(64):
        for x in range(64):
            pic.put(x, y, DARK_GREY + ((x // 8 + y // 8) % 2) + (1 if (x % 8 == 0 or y % 8 == 0) else 0))
    return pic


def wad_lumps():
    lumps = [wad.Lump("palette", wad.TYPE_TABLE, pictures.palette()),
             wad.Lump("colormap", wad.TYPE_TABLE, pictures.colormap()),
             wad.Lump("conchars", wad.TYPE_RAW, pictures.conchars())]
    pics = {"disc": disc(), "backtile": backtile(),
            "ram": panel(32, 32, "RAM", shade(RED, 13)),
            "net": panel(32, 32, "NET", shade(GOLD, 13)),
            "turtle": panel(32, 32, "SLO", shade(GREEN, 13))}
    pics.update(sbarpics.status_bar_pictures())
    lumps += [wad.picture(name, p.width, p.height, p.pixels) for name, p in pics.items()]
    return lumps


def menu_items(width, items):
    pic = Picture(width, 20 * len(items))
    for row, text in enumerate(items):
        pic.text(0, row * 20 + 2, text, shade(GOLD, 13), scale=2)
    return pic


def title(text, width=None):
    pic = Picture(width or len(text) * 16 + 8, 24)
    pic.centred_text(text, shade(GOLD, 14), scale=2)
    return pic


def screen(heading, lines=()):
    pic = Picture(320, 200, BLACK)
    for y in range(200):
        pic.fill(0, y, 320, 1, DARK_GREY - 3 + y * 4 // 200)
    pic.centred_text(heading, shade(GOLD, 14), scale=3, y=24)
    for row, line in enumerate(lines):
        pic.centred_text(line, LIGHT_GREY, y=80 + row * 12)
    return pic


def menu_dot(frame):
    pic = Picture(16, 24)
    r = 3 + frame % 3
    for y in range(24):
        for x in range(16):
            if (x - 7.5) ** 2 + (y - 11.5) ** 2 <= r * r:
                pic.put(x, y, FIRE_FIRST + frame * 2)
    return pic


def menu_player():
    pic = Picture(48, 56)
    pic.fill(16, 2, 16, 12, shade(BROWN, 11))      # head
    pic.fill(10, 14, 28, 20, 16 + 8)              # shirt range 16..31
    pic.fill(12, 34, 10, 20, 96 + 8)              # trouser range 96..111
    pic.fill(26, 34, 10, 20, 96 + 6)
    return pic


def loose_pictures():
    pics = {
        "conback": screen("PELL", ["sample game"]),
        "bplaque": panel(32, 144, "", edge=shade(GOLD, 10)),
        "ttl_main": title("MAIN"), "ttl_sgl": title("SINGLE"), "ttl_cstm": title("KEYS"),
        "p_multi": title("MULTIPLAYER", 192), "p_option": title("OPTIONS"),
        "p_load": title("LOAD"), "p_save": title("SAVE"),
        "mainmenu": menu_items(240, ["SINGLE", "MULTI", "OPTIONS", "HELP", "QUIT"]),
        "sp_menu": menu_items(232, ["NEW GAME", "LOAD", "SAVE", "LEVELS"]),
        "mp_menu": menu_items(216, ["JOIN GAME", "NEW GAME", "SETUP"]),
        "bigbox": panel(72, 72, "", edge=shade(GOLD, 10)),
        "menuplyr": menu_player(),
        "loading": title("LOADING"), "pause": title("PAUSED"),
        "ranking": title("RANKING"), "complete": title("COMPLETE"),
        "inter": menu_items(160, ["TIME", "", "SECRETS", "", "KILLS"]),
        "finale": title("THE END"),
    }
    for k in range(1, 7):
        pics[f"menudot{k}"] = menu_dot(k - 1)
    for k in range(6):
        pics[f"help{k}"] = screen("HELP", [f"page {k + 1} of 6", "", "arrows turn the pages"])
    for part in ("tl", "tm", "tr", "ml", "mm", "mm2", "mr", "bl", "bm", "br"):
        row, column = part[0], part[1]   # the middle tiles are 16 wide, the ends 8
        pic = Picture(16 if column == "m" else 8, 8, DARK_GREY)
        if row == "t":
            pic.fill(0, 0, pic.width, 1, GREY)
        if row == "b":
            pic.fill(0, 7, pic.width, 1, GREY)
        if column == "l":
            pic.fill(0, 0, 1, 8, GREY)
        if column == "r":
            pic.fill(7, 0, 1, 8, GREY)
        pics[f"box_{part}"] = pic
    return {f"gfx/{name}.lmp": pic.lmp() for name, pic in pics.items()}


def player_model():
    """A box of the player's size (32 x 32 x 56, feet 24 below the origin): shirt above,
    trousers below, one frame."""
    corners = [(x, y, z) for z in (0, 255) for y in (0, 255) for x in (0, 255)]
    faces = [(0, 2, 3, 1), (4, 5, 7, 6), (0, 1, 5, 4), (2, 6, 7, 3), (0, 4, 6, 2), (1, 3, 7, 5)]
    triangles = []
    for a, b, c, d in faces:
        triangles += [(1, a, c, b), (1, a, d, c)]  # clockwise as seen from outside
    width, height = 16, 16
    skin = bytes((16 + 8) if y < height // 2 else (96 + 8) for y in range(height) for x in range(width))
    texcoords = [(0, (i % 2) * (width - 1), (1 - i // 4) * (height - 1)) for i in range(8)]
    stand = aliasmodel.Pose("stand", [(x, y, z, 0) for x, y, z in corners])
    model = aliasmodel.AliasModel(width, height, [skin], texcoords, triangles, [stand],
                                  scale=(32 / 255, 32 / 255, 56 / 255), scale_origin=(-16.0, -16.0, -24.0),
                                  radius=40.0, eye=(0.0, 0.0, 22.0), size=32.0)
    return aliasmodel.mdl_bytes(model)


def crate_model():
    """The crate: a box whose one frame is a group of four poses, so it breathes in and out."""
    return aliasmodel.mdl_bytes(aliasmodel.box_model(frames="g4", skin_width=32, skin_height=32))


def weapon_model():
    """The weapon: a long thin box ahead of the eye, low and to the right (model x is forward,
    y to the left)."""
    model = aliasmodel.box_model(skin_width=16, skin_height=16)
    model.scale = (24 / 255, 2 / 255, 2 / 255)
    model.scale_origin = (14.0, -6.0, -7.0)
    model.radius = 32.0
    return aliasmodel.mdl_bytes(model)


def sounds():
    """Tones whose length is a whole number of cycles, so the looping ones join without a click."""
    return {
        "sound/ambience/water1.wav": wav.wav_bytes(bits=8, freq=180, amplitude=0.3, seconds=1, loop=0),
        "sound/ambience/wind2.wav": wav.wav_bytes(bits=8, freq=90, amplitude=0.2, seconds=1, loop=0),
        "sound/misc/talk.wav": wav.wav_bytes(freq=882, amplitude=0.4, seconds=0.1),
        "sound/misc/trigger.wav": wav.wav_bytes(freq=630, amplitude=0.5, seconds=0.3),
        # menu cursor, choice and value change
        "sound/misc/menu1.wav": wav.wav_bytes(freq=1260, amplitude=0.3, seconds=0.05),
        "sound/misc/menu2.wav": wav.wav_bytes(freq=945, amplitude=0.3, seconds=0.1),
        "sound/misc/menu3.wav": wav.wav_bytes(freq=1575, amplitude=0.3, seconds=0.05),
    }


def locations():
    """Regions of the start map that team chat names (two opposite corners, then the name)."""
    return ("-16, -16, -64, 528, 400, 240, \"start room\"\n"
            "64, 64, -48, 192, 192, 0, pool\n").encode()


def pak_files():
    files = []
    for name in SCRIPTS:
        with open(os.path.join(HERE, name), "rb") as f:
            files.append((name, f.read()))
    files.append(("gfx.wad", wad.wad_bytes(wad_lumps())))
    files.append(("gfx/palette.lmp", pictures.palette()))
    files.append(("gfx/colormap.lmp", pictures.colormap()))
    files += sorted(loose_pictures().items())
    program = progsasm.assemble_files(progsasm.source_files(PROGS))
    files.append(("progs.dat", progswrite.program_bytes(program)[0]))
    for name in BUILT_MAPS:
        compiled = mapmaker.compile_map(os.path.join(MAPS, name + ".json"), 29)
        files.append((f"maps/{name}.bsp", compiled.data))
    files.append(("locs/start.loc", locations()))
    files.append(("progs/player.mdl", player_model()))
    files.append(("progs/crate.mdl", crate_model()))
    files.append(("progs/v_rod.mdl", weapon_model()))
    files.append(("progs/glow.spr", glow_sprite()))
    files += sorted(sounds().items())
    return files


def glow_sprite():
    """An upright glowing disc over the start map's pool; its corners are see-through."""
    size = 16
    pixels = bytearray(pictures.TRANSPARENT for _ in range(size * size))
    for y in range(size):
        for x in range(size):
            d = ((x - 7.5) ** 2 + (y - 7.5) ** 2) ** 0.5
            if d <= 7.5:
                pixels[y * size + x] = FIRE_FIRST + min(7, int(d))
    image = spritemaker.Image(size, size, -size // 2, size // 2, bytes(pixels))
    return spritemaker.spr_bytes(spritemaker.Sprite([image], type=0))


# A rising and falling figure in A minor, eight bars of quarter notes and rests (0), looped by the level.
TUNE = (220, 262, 330, 440, 392, 330, 262, 0,
        196, 247, 294, 392, 349, 294, 247, 0,
        220, 262, 330, 523, 494, 440, 330, 0,
        175, 220, 262, 349, 330, 247, 220, 0)


def music(folder):
    """Writes music/track02.mp3 below the game folder; the start map's "sounds" field names track 2."""
    lame = shutil.which("lame")
    if not lame:
        print("build.py: lame is not installed; the sample game has no music", file=sys.stderr)
        return None
    target = os.path.join(folder, "music", "track02.mp3")
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with tempfile.TemporaryDirectory() as scratch:
        source = os.path.join(scratch, "tune.wav")
        with open(source, "wb") as f:
            f.write(wav.tune_bytes(TUNE))
        partial = os.path.join(scratch, "track02.mp3")
        subprocess.run([lame, "--quiet", "-b", "64", source, partial], check=True)
        shutil.move(partial, target)
    return target


def build(out_folder):
    folder = os.path.join(out_folder, "ul1")
    os.makedirs(folder, exist_ok=True)
    target = os.path.join(folder, "pak0.pak")
    data = pak.pak_bytes(pak_files())
    partial = target + ".part"
    with open(partial, "wb") as f:
        f.write(data)
    os.replace(partial, target)
    music(folder)
    return target


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if len(argv) != 1:
        print(__doc__.rsplit("Command:", 1)[1].strip(), file=sys.stderr)
        return 2
    build(argv[0])
    return 0


if __name__ == "__main__":
    sys.exit(main())
