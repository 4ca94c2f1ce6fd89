#!/usr/bin/python3
"""Draws the console's banner pictures and its icon into this folder.

Run by hand after a change (Debian's python3 with python3-pil and fonts-dejavu-core), then commit
banner.jpg, banner.bmp and mainicon.ico; the build embeds those files and needs no python.
"""
import os
import struct

from PIL import Image, ImageDraw, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
FONTS = "/usr/share/fonts/truetype/dejavu"
SCALE = 4  # drawn large, then scaled down, for smooth edges

NAVY = (22, 46, 74)
DEEP = (31, 68, 99)
TEAL = (46, 125, 140)
MIST = (168, 207, 212)
PAPER = (244, 247, 248)
AMBER = (226, 168, 74)


def font(name, px):
    return ImageFont.truetype(os.path.join(FONTS, name), px * SCALE)


def vertical_gradient(size, top, bottom):
    w, h = size
    img = Image.new("RGB", size)
    d = ImageDraw.Draw(img)
    for y in range(h):
        t = y / max(1, h - 1)
        d.line([(0, y), (w, y)], fill=tuple(round(a + (b - a) * t) for a, b in zip(top, bottom)))
    return img


def s(*v):
    return [round(x * SCALE) for x in v]


def draw_mark(d, cx, cy, r):
    """The product mark: a ring around a bold Z."""
    d.ellipse(s(cx - r, cy - r, cx + r, cy + r), fill=TEAL, outline=MIST, width=round(1.6 * SCALE))
    zr = r * 0.52
    stroke = r * 0.26
    x0, x1, y0, y1 = cx - zr, cx + zr, cy - zr, cy + zr
    d.rectangle(s(x0, y0, x1, y0 + stroke), fill=PAPER)
    d.rectangle(s(x0, y1 - stroke, x1, y1), fill=PAPER)
    d.polygon([tuple(s(x1 - stroke * 1.1, y0 + stroke)), tuple(s(x1, y0 + stroke)),
               tuple(s(x0 + stroke * 1.1, y1 - stroke)), tuple(s(x0, y1 - stroke))], fill=PAPER)


def draw_padlock(d, x, y, w, h, body, shackle, hole):
    """A padlock whose body fills (x, y + h*0.42) .. (x + w, y + h)."""
    top = y + h * 0.42
    sw = w * 0.16
    d.rounded_rectangle(s(x + w * 0.18, y, x + w * 0.82, top + w * 0.3), radius=w * 0.32 * SCALE,
                        outline=shackle, width=round(sw * SCALE))
    d.rounded_rectangle(s(x, top, x + w, y + h), radius=w * 0.12 * SCALE, fill=body)
    kx, ky = x + w / 2, top + (y + h - top) * 0.42
    d.ellipse(s(kx - w * 0.1, ky - w * 0.1, kx + w * 0.1, ky + w * 0.1), fill=hole)
    d.polygon([tuple(s(kx - w * 0.05, ky)), tuple(s(kx + w * 0.05, ky)),
               tuple(s(kx + w * 0.08, ky + w * 0.26)), tuple(s(kx - w * 0.08, ky + w * 0.26))], fill=hole)


def finish(img, size):
    return img.resize(size, Image.LANCZOS)


def product_banner():
    """150 x 67: the database product's mark and name."""
    w, h = 150, 67
    img = vertical_gradient((w * SCALE, h * SCALE), DEEP, NAVY)
    d = ImageDraw.Draw(img)
    draw_mark(d, 24, 30, 15)
    d.text(tuple(s(46, 13)), "Zelta", font=font("DejaVuSans-Bold.ttf", 20), fill=PAPER)
    d.text(tuple(s(47, 36)), "Embedded", font=font("DejaVuSans.ttf", 11), fill=MIST)
    d.rectangle(s(0, h - 6, w, h), fill=TEAL)
    d.rectangle(s(0, h - 6, 38, h), fill=AMBER)
    word_end = 46 + d.textlength("Zelta", font=font("DejaVuSans-Bold.ttf", 20)) / SCALE
    d.text(tuple(s(word_end + 2, 12)), "8", font=font("DejaVuSans-Bold.ttf", 12), fill=AMBER)
    return finish(img, (w, h))


def console_banner():
    """208 x 69: the console's own name and what it serves."""
    w, h = 208, 69
    img = vertical_gradient((w * SCALE, h * SCALE), PAPER, (220, 232, 235))
    d = ImageDraw.Draw(img)
    d.rectangle(s(0, 0, w, 5), fill=NAVY)
    d.rectangle(s(0, 5, w, 7), fill=TEAL)
    draw_padlock(d, 12, 17, 30, 40, NAVY, TEAL, PAPER)
    d.text(tuple(s(54, 14)), "Lockconsole", font=font("DejaVuSans-Bold.ttf", 19), fill=NAVY)
    d.text(tuple(s(55, 38)), "Lock Manager for Haldra", font=font("DejaVuSans.ttf", 10), fill=TEAL)
    d.text(tuple(s(55, 52)), "Tarnwick \u00b7 Zelta Embedded 8", font=font("DejaVuSans.ttf", 8),
           fill=(112, 128, 138))
    d.rectangle(s(0, h - 1, w, h), fill=MIST)
    return finish(img, (w, h))


# The icon's 16 colours; index 0 is unused behind the mask, so it is black.
ICON_PALETTE = [
    (0, 0, 0), NAVY, DEEP, TEAL, MIST, PAPER, AMBER, (255, 255, 255),
    (96, 110, 120), (150, 160, 168), (196, 204, 210), (20, 90, 106),
    (120, 176, 186), (180, 120, 40), (12, 26, 44), (230, 236, 240),
]
TRANSPARENT = -1


def small_icon_pixels():
    """The 16 x 16 picture, placed pixel by pixel: scaled down, the shackle and keyhole blur."""
    img = Image.new("RGBA", (16, 16), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    d.ellipse([0, 0, 15, 15], fill=TEAL + (255,))
    d.ellipse([1, 1, 14, 14], fill=DEEP + (255,))
    d.rectangle([5, 4, 5, 7], fill=MIST + (255,))
    d.rectangle([10, 4, 10, 7], fill=MIST + (255,))
    d.rectangle([6, 3, 9, 3], fill=MIST + (255,))
    d.rectangle([4, 7, 11, 12], fill=AMBER + (255,))
    d.rectangle([7, 9, 8, 11], fill=NAVY + (255,))
    return [[TRANSPARENT if img.getpixel((x, y))[3] < 128 else nearest(img.getpixel((x, y))[:3])
             for x in range(16)] for y in range(16)]


def nearest(rgb):
    return min(range(1, 16), key=lambda i: sum((p - q) ** 2 for p, q in zip(ICON_PALETTE[i], rgb)))


def icon_pixels(n):
    """The padlock on a ring, as palette indexes, TRANSPARENT outside; n is 32 or 16."""
    if n == 16:
        return small_icon_pixels()
    big = Image.new("RGBA", (n * 8, n * 8), (0, 0, 0, 0))
    d = ImageDraw.Draw(big)
    k = n * 8 / 32
    d.ellipse([1 * k, 1 * k, 31 * k - 1, 31 * k - 1], fill=TEAL + (255,))
    d.ellipse([3 * k, 3 * k, 29 * k - 1, 29 * k - 1], fill=DEEP + (255,))
    top, sw = 14 * k, 3 * k
    d.rounded_rectangle([10.5 * k, 6 * k, 21.5 * k, 18 * k], radius=5.5 * k, outline=MIST + (255,),
                        width=round(sw))
    d.rounded_rectangle([8 * k, top, 24 * k, 26 * k], radius=2 * k, fill=AMBER + (255,))
    d.ellipse([14.3 * k, 17 * k, 17.7 * k, 20.4 * k], fill=NAVY + (255,))
    d.rectangle([15.2 * k, 19 * k, 16.8 * k, 23.5 * k], fill=NAVY + (255,))
    small = big.resize((n, n), Image.LANCZOS)
    out = []
    for y in range(n):
        row = []
        for x in range(n):
            r, g, b, a = small.getpixel((x, y))
            if a < 128:
                row.append(TRANSPARENT)
                continue
            row.append(nearest((r, g, b)))
        out.append(row)
    return out


def icon_image(n):
    """One icon picture: BITMAPINFOHEADER, 16-entry palette, 4-bit XOR rows, 1-bit AND rows."""
    px = icon_pixels(n)
    xor_stride = ((n * 4 + 31) // 32) * 4
    and_stride = ((n + 31) // 32) * 4
    xor_rows, and_rows = [], []
    for row in reversed(px):  # bottom-up
        xb = bytearray(xor_stride)
        ab = bytearray(and_stride)
        for x, v in enumerate(row):
            if v == TRANSPARENT:
                ab[x // 8] |= 0x80 >> (x % 8)
                v = 0
            xb[x // 2] |= v << (4 if x % 2 == 0 else 0)
        xor_rows.append(bytes(xb))
        and_rows.append(bytes(ab))
    bits = b"".join(xor_rows) + b"".join(and_rows)
    header = struct.pack("<IiiHHIIiiII", 40, n, n * 2, 1, 4, 0, len(bits), 0, 0, 16, 0)
    palette = b"".join(struct.pack("BBBB", b, g, r, 0) for r, g, b in ICON_PALETTE)
    return header + palette + bits


def icon_file():
    images = [(32, icon_image(32)), (16, icon_image(16))]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for n, data in images:
        out += struct.pack("<BBBBHHII", n, n, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


def main():
    product_banner().save(os.path.join(HERE, "banner.jpg"), "JPEG", quality=92, subsampling=0,
                          optimize=True)
    console_banner().save(os.path.join(HERE, "banner.bmp"), "BMP")
    with open(os.path.join(HERE, "mainicon.ico"), "wb") as f:
        f.write(icon_file())


if __name__ == "__main__":
    main()
