#!/usr/bin/env python3
"""The status bar's pictures of gfx.wad, in the names the engine fetches: the big digits in two
colours, weapons in their seven rows, ammunition, armour, items, sigils, faces, the bars, and the
sets of the mission-pack game kinds. Each picture is a labelled panel or a drawn face, so that
pictures of different names differ.

Command:
  sbarpics.py OUT.wad [--without NAME ...]   a gfx.wad with the palette, colour map, console
                                             characters, disc, backtile and the status bar set
"""

import argparse
import sys

import pictures
import wad
from pictures import BLACK, DARK_GREY, GREY, LIGHT_GREY, WHITE, Picture

BROWN, BLUE, GREEN, RED, GOLD = 1, 2, 3, 4, 5   # palette ramps, dark to light


def shade(ramp, level):
    """Colour level (0 dark .. 15 light) of a ramp of 1..7."""
    return ramp * 16 + level


def panel(width, height, label="", colour=WHITE, fill=DARK_GREY, edge=GREY, scale=1):
    pic = Picture(width, height, fill)
    pic.frame(0, 0, width, height, edge)
    if label:
        pic.centred_text(label, colour, scale)
    return pic


def digit(ch, colour):
    pic = Picture(24, 24)
    pic.glyph(0, 0, ord(ch), colour, scale=3)
    return pic


def face(pain=0, tint=None):
    pic = Picture(24, 24)
    skin = shade(BROWN, 11) if tint is None else tint
    for y in range(24):
        for x in range(24):
            if (x - 11.5) ** 2 / 110 + (y - 11.5) ** 2 / 130 <= 1:
                pic.put(x, y, skin)
    pic.fill(6, 8, 4, 3, BLACK)
    pic.fill(14, 8, 4, 3, BLACK)
    pic.fill(8, 17, 8, 2, shade(RED, 4))
    for k in range(pain):  # wounds: more of them on the faces of lower health
        pic.fill(3 + (k * 7) % 16, 3 + (k * 5) % 14, 3, 3, shade(RED, 9))
    return pic


def disc():
    pic = Picture(24, 24)
    for y in range(24):
        for x in range(24):
            d = (x - 11.5) ** 2 + (y - 11.5) ** 2
            if d <= 11.5 ** 2:
                pic.put(x, y, shade(BLUE, 12) if d > 3 ** 2 else BLACK)
    return pic


def status_bar_pictures():
    pics = {}
    for prefix, colour in (("num", shade(GOLD, 14)), ("anum", shade(RED, 12))):
        for d in range(10):
            pics[f"{prefix}_{d}"] = digit(str(d), colour)
        pics[f"{prefix}_minus"] = digit("-", colour)
    pics["num_colon"] = digit(":", shade(GOLD, 14))
    pics["num_slash"] = digit("/", shade(GOLD, 14))
    weapons = {"shotgun": "SG", "sshotgun": "SSG", "nailgun": "NG", "snailgun": "SNG",
               "rlaunch": "RL", "srlaunch": "SRL", "lightng": "LG"}
    for name, label in weapons.items():
        pics[f"inv_{name}"] = panel(24, 16, label, GREY)
        pics[f"inv2_{name}"] = panel(24, 16, label, WHITE, edge=WHITE)
        for k in range(1, 6):
            pics[f"inva{k}_{name}"] = panel(24, 16, label, shade(GOLD, 8 + k), edge=shade(GOLD, 8 + k))
    for name, label, ramp in (("shells", "SH", BROWN), ("nails", "NL", BLUE),
                              ("rocket", "RK", RED), ("cells", "CL", GREEN)):
        pics[f"sb_{name}"] = panel(24, 24, label, WHITE, fill=shade(ramp, 5))
    for k, ramp in ((1, GREEN), (2, GOLD), (3, RED)):
        pics[f"sb_armor{k}"] = panel(24, 24, f"A{k}", WHITE, fill=shade(ramp, 6))
    for name, label in (("key1", "K"), ("key2", "K"), ("invis", "I"), ("invuln", "P"),
                        ("suit", "S"), ("quad", "Q")):
        pics[f"sb_{name}"] = panel(16, 16, label, shade(GOLD, 14))
    for k in range(1, 5):
        pics[f"sb_sigil{k}"] = panel(8, 16, "", edge=shade(RED, 10))
    for k in range(1, 6):
        pics[f"face{k}"] = face(pain=2 * (k - 1))
        pics[f"face_p{k}"] = face(pain=2 * (k - 1) + 3)
    pics["face_invis"] = face(tint=GREY)
    pics["face_invul2"] = face(tint=shade(GOLD, 13))
    pics["face_inv2"] = face(tint=LIGHT_GREY)
    pics["face_quad"] = face(tint=shade(BLUE, 11))
    pics["sbar"] = panel(320, 24)
    pics["ibar"] = panel(320, 24, fill=BLACK)
    pics["scorebar"] = panel(320, 24, "SCORES", WHITE, scale=2)
    extra = {"laser": "LS", "mjolnir": "HM", "gren_prox": "GP", "prox_gren": "PG", "prox": "PX"}
    for name, label in extra.items():
        pics[f"inv_{name}"] = panel(24, 16, label, GREY)
        pics[f"inv2_{name}"] = panel(24, 16, label, WHITE, edge=WHITE)
        for k in range(1, 6):
            pics[f"inva{k}_{name}"] = panel(24, 16, label, shade(GOLD, 8 + k), edge=shade(GOLD, 8 + k))
    pics["sb_wsuit"] = panel(16, 16, "W", shade(BLUE, 14))
    pics["sb_eshld"] = panel(16, 16, "E", shade(GREEN, 14))
    pics["r_invbar1"] = panel(320, 24, fill=shade(BLUE, 2))
    pics["r_invbar2"] = panel(320, 24, fill=shade(GREEN, 2))
    for name, label in (("r_lava", "LV"), ("r_superlava", "SL"), ("r_gren", "MG"),
                        ("r_multirock", "MR"), ("r_plasma", "PL")):
        pics[name] = panel(24, 16, label, shade(RED, 13))
    pics["r_shield1"] = panel(16, 16, "S", shade(BLUE, 13))
    pics["r_agrav1"] = panel(16, 16, "G", shade(GREEN, 13))
    pics["r_teambord"] = panel(24, 24, "", edge=WHITE, fill=pictures.TRANSPARENT)
    for name, label in (("r_ammolava", "AL"), ("r_ammomulti", "AM"), ("r_ammoplasma", "AP")):
        pics[name] = panel(24, 24, label, WHITE, fill=shade(RED, 5))
    return pics


def backtile():
    pic = Picture(16, 16)
    for y in range(16):
        for x in range(16):
            pic.put(x, y, DARK_GREY + (x + y) % 2)
    return pic


def wad_lumps(without=()):
    pics = {"disc": disc(), "backtile": backtile()}
    pics.update(status_bar_pictures())
    lumps = [wad.Lump("palette", wad.TYPE_TABLE, pictures.palette()),
             wad.Lump("colormap", wad.TYPE_TABLE, pictures.colormap()),
             wad.Lump("conchars", wad.TYPE_RAW, pictures.conchars())]
    return lumps + [wad.picture(name, p.width, p.height, p.pixels)
                    for name, p in pics.items() if name not in without]


def main(argv=None):
    parser = argparse.ArgumentParser(description="status bar pictures in a gfx.wad")
    parser.add_argument("out")
    parser.add_argument("--without", action="append", default=[], help="leave this picture out")
    args = parser.parse_args(sys.argv[1:] if argv is None else argv)
    wad.write_wad(args.out, wad_lumps(args.without))
    return 0


if __name__ == "__main__":
    sys.exit(main())
