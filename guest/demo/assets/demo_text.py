"""The demo's Japanese texts, the English translations shipped beside it, and the katakana of its font.

The demo draws whichever form reaches it: captions copied through the BIOS are Shift-JIS with the
high byte first (the translation's pointer swap hands over that form too); the title label and
the save counter's label are read straight out of RAM and stand low byte first, as the in-place
writes of the translation put them.
"""

# Centre captions (SCENE.DAT "MESSAGE"), one NUL-ended record each.
CAPTIONS = [
    ("ディスク\u3000カラ\u3000ロード", "LOADED FROM THE DISC WHILE THE SCENE RAN"),
    ("カード\u3000セーブ\u3000ト\u3000ロード", "X / KEY X SAVES, O / KEY S LOADS THE CARD"),
    ("スティック\u3000デ\u3000カメラ", "D-PAD / ARROW KEYS OR STICKS MOVE THE VIEW"),
    ("サウンド\u3000テスト", "THE LEFT TRACK IS CD-DA, THE MUSIC IS SPU"),
]

# The title: a fixed-width label (full-width spaces fill it), replaced whole.
TITLE = ("デモ", "KESTROVAN DEMO")
TITLE_WIDTH = 28  # bytes

# The save counter's label: an in-place message; the translation's fill is cut after its text by
# a separator so that the number follows it directly.
SAVES = ("セーブ\u3000カイスウ", "SAVES")

# The picture over the centre caption, uploaded to VRAM with the other textures.
HINT = ("ヒント", "HINT")
HINT_W, HINT_H = 64, 8  # texels, 4-bit
HINT_VRAM = (672, 64)

# Katakana cells of the font: seven columns (bit 6 the leftmost), seven rows.
KATAKANA = {
    "ス": (".#####.", ".....#.", "....#..", "...#...", "..#.#..", ".#...#.", "#.....#"),
    "ク": ("..#....", ".#####.", "#....#.", "....#..", "...#...", "..#....", ".#....."),
    "カ": ("..#....", "#######", "..#...#", "..#...#", ".#....#", ".#...#.", "#..##.."),
    "ラ": (".#####.", ".......", "#######", ".....#.", "....#..", "...#...", ".##...."),
    "ロ": (".......", "#######", "#.....#", "#.....#", "#.....#", "#######", "......."),
    "ー": (".......", ".......", ".......", "#######", ".......", ".......", "......."),
    "ト": ("..#....", "..#....", "..###..", "..#..#.", "..#....", "..#....", "..#...."),
    "ド": ("..#.#.#", "..#.#.#", "..###..", "..#..#.", "..#....", "..#....", "..#...."),
    "セ": (".#.....", ".#.....", "#######", ".#...#.", ".#..#..", ".#.....", ".#####."),
    "ブ": ("....#.#", "###.#.#", "..#....", "..#....", "..#....", ".#.....", "#......"),
    "デ": ("###.#.#", "....#.#", "#######", "...#...", "...#...", "..#....", ".#....."),
    "テ": (".#####.", ".......", "#######", "...#...", "...#...", "..#....", ".#....."),
    "ィ": (".......", ".......", ".....#.", "....#..", "..###..", "....#..", "....#.."),
    "イ": ("......#", ".....#.", "....#..", "..###..", ".#..#..", "....#..", "....#.."),
    "ッ": (".......", ".......", "#..#..#", ".#..#.#", ".....#.", "....#..", "..##..."),
    "メ": (".....#.", ".....#.", ".#..#..", "..##...", "...##..", "..#..#.", "##....."),
    "サ": (".#...#.", ".#...#.", "#######", ".#...#.", ".....#.", "....#..", "..##..."),
    "ウ": ("...#...", "#######", "#.....#", "......#", ".....#.", "....#..", "..##..."),
    "ン": (".#.....", "..#...#", "......#", "......#", ".....#.", "....#..", ".###..."),
    "モ": (".#####.", "...#...", "#######", "...#...", "...#...", "...#...", "...####"),
    "ヒ": (".#.....", ".#...##", ".####..", ".#.....", ".#.....", ".#.....", "..#####"),
}


def sjis(text):
    """Shift-JIS bytes, each character high byte first (Python's codec)."""
    return text.encode("shift_jis")


def sjis_le(text):
    """The same characters low byte first, as the demo keeps its in-place texts."""
    b = sjis(text)
    assert len(b) % 2 == 0, text
    return bytes(b[i ^ 1] for i in range(len(b)))


def title_label():
    """The title's label as it stands in RAM: its text, then full-width spaces to its width."""
    b = sjis_le(TITLE[0])
    return b + sjis_le("\u3000") * ((TITLE_WIDTH - len(b)) // 2)
