#!/usr/bin/env python3
"""Builds the launcher's fonts from Debian's font packages with fontTools:
  LatoLatin-Regular.ttf          Lato Regular (fonts-lato), Latin subset
  NotoSansJP-Subset.ttf          Noto Sans CJK JP (fonts-noto-cjk): kana, punctuation, half-width
                                 forms and the JIS X 0208 level-1 kanji
  NotoSansSymbols2-Regular.ttf   Noto Sans Symbols 2 (fonts-noto-core), the launcher's symbol ranges
  OpenMoji-black-glyf.ttf        monochrome emoji outlines from Symbola (fonts-symbola), the
                                 launcher's emoji ranges, and a boot (U+1F97E, the lobby's kick
                                 button) drawn here where the source has none
A font whose source or fontTools is missing is skipped with a note: the launcher falls back to
its built-in font or leaves the glyphs out. Finishes by touching STAMP.

Usage: make_launcher_fonts.py OUTPUT_DIR STAMP
"""
import glob
import os
import sys

LATIN = [(0x20, 0x24F), (0x2010, 0x2027), (0x2030, 0x203A), (0x20AC, 0x20AC), (0x2122, 0x2122)]
SYMBOLS = [(0x2000, 0x206F), (0x2190, 0x21FF), (0x2300, 0x23FF), (0x2460, 0x24FF), (0x25A0, 0x25FF),
           (0x2600, 0x26FF), (0x2700, 0x27BF), (0x2B00, 0x2BFF)]
EMOJI = [(0x1F300, 0x1F5FF), (0x1F600, 0x1F64F), (0x1F680, 0x1F6FF), (0x1F900, 0x1F9FF)]
JAPANESE = [(0x20, 0xFF), (0x2000, 0x206F), (0x3000, 0x30FF), (0x31F0, 0x31FF), (0xFF00, 0xFFEF),
            (0xFFFD, 0xFFFD)]


def japanese_kanji():
    """JIS X 0208 level 1: the 2,965 kanji of Shift JIS rows 16-47 (0x889F-0x9872)."""
    out = set()
    for lead in range(0x88, 0x99):
        for trail in list(range(0x40, 0x7F)) + list(range(0x80, 0xFD)):
            code = (lead << 8) | trail
            if code < 0x889F or code > 0x9872:
                continue
            try:
                ch = bytes((lead, trail)).decode("shift_jis")
            except UnicodeDecodeError:
                continue
            if len(ch) == 1 and 0x4E00 <= ord(ch) <= 0x9FFF:
                out.add(ord(ch))
    return out


def codepoints(ranges):
    return {c for lo, hi in ranges for c in range(lo, hi + 1)}


def find(*patterns):
    for pattern in patterns:
        hits = sorted(glob.glob(pattern))
        if hits:
            return hits[0]
    return None


BOOT = 0x1F97E
# A boot in side view on a 1000-unit square: shaft, heel, sole and toe, as (x, y) from the baseline.
BOOT_OUTLINE = [(230, 900), (520, 900), (520, 430), (640, 400), (800, 330), (880, 250), (880, 80),
                (120, 80), (120, 220), (230, 240)]


def add_boot(font):
    """Adds the boot glyph when the font lacks it: Debian's monochrome emoji fonts predate it."""
    from fontTools.pens.ttGlyphPen import TTGlyphPen
    from fontTools.ttLib.tables._c_m_a_p import CmapSubtable

    cmaps = [t for t in font["cmap"].tables if t.isUnicode()]
    if any(BOOT in t.cmap for t in cmaps):
        return
    em = font["head"].unitsPerEm
    pen = TTGlyphPen(None)
    points = [(round(x * em / 1000), round(y * em / 1000)) for x, y in BOOT_OUTLINE]
    pen.moveTo(points[0])
    for pt in points[1:]:
        pen.lineTo(pt)
    pen.closePath()
    name = "u1F97E"
    font.setGlyphOrder(font.getGlyphOrder() + [name])
    font["glyf"][name] = pen.glyph()
    font["hmtx"][name] = (em, 0)
    wide = [t for t in cmaps if t.format == 12]
    if not wide:
        table = CmapSubtable.newSubtable(12)
        table.platformID, table.platEncID, table.language = 3, 10, 0
        table.cmap = dict(cmaps[0].cmap) if cmaps else {}
        font["cmap"].tables.append(table)
        wide = [table]
    for t in wide:
        t.cmap[BOOT] = name
    font["maxp"].numGlyphs = len(font.getGlyphOrder())


def subset(src, out, unicodes, font_number=0, name_hint=None, extra=None):
    from fontTools import subset as ftsubset
    from fontTools.ttLib import TTCollection, TTFont

    if src.lower().endswith(".ttc"):
        fonts = TTCollection(src).fonts
        font = next((f for f in fonts if name_hint and name_hint in str(f["name"].getDebugName(4))), fonts[font_number])
    else:
        font = TTFont(src)
    options = ftsubset.Options()
    options.name_IDs = ["*"]
    options.notdef_outline = True
    options.hinting = False
    sub = ftsubset.Subsetter(options=options)
    sub.populate(unicodes=sorted(unicodes))
    sub.subset(font)
    if extra:
        extra(font)
    tmp = out + ".tmp"
    font.save(tmp)
    os.replace(tmp, out)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    out_dir, stamp = sys.argv[1], sys.argv[2]
    os.makedirs(out_dir, exist_ok=True)
    try:
        import fontTools  # noqa: F401
    except ImportError:
        # Debian's fontTools belongs to the system interpreter, which a version manager's
        # python3 on PATH may not be.
        system = "/usr/bin/python3"
        if os.path.realpath(sys.executable) != os.path.realpath(system) and os.access(system, os.X_OK):
            os.execv(system, [system] + sys.argv)
        print("launcher fonts: fontTools missing (python3-fonttools); the launcher uses its built-in font")
        open(stamp, "w").close()
        return

    jobs = [
        ("LatoLatin-Regular.ttf", find("/usr/share/fonts/truetype/lato/Lato-Regular.ttf"), codepoints(LATIN), None),
        ("NotoSansJP-Subset.ttf", find("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"),
         codepoints(JAPANESE) | japanese_kanji(), "JP"),
        ("NotoSansSymbols2-Regular.ttf", find("/usr/share/fonts/truetype/noto/NotoSansSymbols2-Regular.ttf"),
         codepoints(SYMBOLS), None),
        ("OpenMoji-black-glyf.ttf", find("/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf",
                                         "/usr/share/fonts/truetype/*/Symbola*.ttf"), codepoints(EMOJI), None),
    ]
    extras = {"OpenMoji-black-glyf.ttf": add_boot}
    for name, src, unicodes, hint in jobs:
        out = os.path.join(out_dir, name)
        if not src:
            print("launcher fonts: no source font for %s; skipped" % name)
            continue
        try:
            subset(src, out, unicodes, name_hint=hint, extra=extras.get(name))
        except Exception as e:  # a broken source font must not stop the build
            print("launcher fonts: %s from %s failed (%s); skipped" % (name, src, e))
    open(stamp, "w").close()


if __name__ == "__main__":
    main()
