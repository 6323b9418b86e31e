#!/usr/bin/python3
"""Writes the files of the hostile-input tests into OUT:

  OUT/valid/     files the library reads correctly, in every format at 8 and
                 24 bits, with run-length coding where the format has it;
                 also the seed corpus of the fuzz target;
  OUT/hostile/   one crafted file per known way of hurting the library's
                 readers: each must be refused;
  OUT/overrun/   valid files on which the library writes a few bytes past a
                 row: each may open or be refused, pluk's memory stays sound;
  OUT/twins/     files only pluk's copies let the library read (NAME-FORM.EXT),
                 each beside the twin it must open as (NAME.EXT); seeds too.

A name ending in "-sparse" marks a palette image that defines fewer than 256
entries; the rest must load as zero. Every image is small and made here.
"""
import os
import struct
import sys

from PIL import Image


def pattern(w, h, colours=256):
    """Rows with long runs, short runs and noise, so coders use every kind of
    packet; index 0 appears as background."""
    px = []
    for y in range(h):
        row = []
        for x in range(w):
            if y % 5 == 0:
                v = 0
            elif x < w // 3:
                v = (y * 7) % colours
            else:
                v = (x * 13 + y * 31 + (x * y) % 7) % colours
            row.append(v)
        px.append(row)
    return px


def rgb_pattern(w, h):
    return [[((x * 9) % 256, (y * 17) % 256, ((x + y) * 5) % 256) if (x // 4 + y) % 3 else (40, 40, 40)
             for x in range(w)] for y in range(h)]


def palette(n=256):
    return [((i * 37 + 1) % 256, (i * 11 + 2) % 256, (i * 5 + 129) % 256) for i in range(n)]


# --- BMP --------------------------------------------------------------------

def bmp(w, h, bits, data, pal=(), compression=0, info=40, offset=None, extra=b""):
    """A BMP of the given header fields; pal is a list of (r, g, b)."""
    entry = 4 if info == 40 else 3
    table = b"".join(bytes((b, g, r) + (0,) * (entry - 3)) for r, g, b in pal)
    head_size = 14 + info + len(extra)
    if offset is None:
        offset = head_size + len(table)
    if info == 40:
        head = struct.pack("<IiiHHIIiiII", 40, w, h, 1, bits, compression, len(data), 2835, 2835,
                           len(pal), 0)
    else:
        head = struct.pack("<IHHHH", 12, w, h, 1, bits)
    body = head + extra + table + data
    return b"BM" + struct.pack("<IHHI", 14 + len(body), 0, 0, offset & 0xffffffff) + body


def bmp_rows(px, bits):
    """Bottom-up rows padded to four bytes."""
    out = b""
    for row in reversed(px):
        if bits == 8:
            line = bytes(row)
        elif bits == 4:
            pairs = row + [0] * (len(row) & 1)
            line = bytes(pairs[i] << 4 | pairs[i + 1] for i in range(0, len(pairs), 2))
        elif bits == 1:
            line = bytes(sum((row[i + k] & 1) << (7 - k) for k in range(8) if i + k < len(row))
                         for i in range(0, len(row), 8))
        else:
            line = b"".join(bytes(p[::-1]) for p in row)  # 24 bits as b, g, r
        out += line + bytes(-len(line) % 4)
    return out


def rle8_row(row):
    """One row in RLE8: runs of equal pixels, absolute runs of three or more
    different ones (padded to 16 bits), and an end-of-line escape."""
    out, i = b"", 0
    while i < len(row):
        j = i
        while j < len(row) and j - i < 255 and row[j] == row[i]:
            j += 1
        if j - i >= 2:
            out += bytes((j - i, row[i]))
            i = j
            continue
        j = i
        while j < len(row) and j - i < 255 and (j + 1 >= len(row) or row[j] != row[j + 1]):
            j += 1
        if j - i >= 3:
            out += bytes((0, j - i)) + bytes(row[i:j]) + (b"\0" if (j - i) & 1 else b"")
        else:
            out += b"".join(bytes((1, v)) for v in row[i:j])
        i = j
    return out + b"\0\0"


def rle8(px, skip_rows=0):
    """RLE8 bottom-up; skip_rows blank rows at the bottom are passed over with
    a delta escape, and the picture ends with its end escape."""
    out = b"\0\2\0" + bytes((skip_rows,)) if skip_rows else b""
    for row in list(reversed(px))[skip_rows:]:
        out += rle8_row(row)
    return out + b"\0\1"


def rle4(px):
    out = b""
    for row in reversed(px):
        i = 0
        while i < len(row):
            # alternating-pair runs: the pair at i and i + 1 repeated
            a = row[i]
            b = row[i + 1] if i + 1 < len(row) else 0
            n = 1
            while i + n < len(row) and n < 255 and row[i + n] == (a if n % 2 == 0 else b):
                n += 1
            if n >= 4 or len(row) - i < 4:
                out += bytes((n, a << 4 | b))
                i += n
            else:
                n = min(4, len(row) - i)
                nib = row[i:i + n] + [0] * (4 - n)
                out += bytes((0, n, nib[0] << 4 | nib[1], nib[2] << 4 | nib[3]))
                i += n
        out += b"\0\0"
    return out + b"\0\1"


# --- PCX --------------------------------------------------------------------

def pcx_line(data):
    out, i = b"", 0
    while i < len(data):
        j = i
        while j < len(data) and j - i < 63 and data[j] == data[i]:
            j += 1
        if j - i > 1 or data[i] >= 0xc0:
            out += bytes((0xc0 | (j - i), data[i]))
        else:
            out += bytes((data[i],))
        i = j
    return out


def pcx(w, h, planes, lines, pal=None, xmin=0, ymin=0, line=None, xmax=None, ymax=None, header=()):
    """A PCX with lines coded as they are given; pal is the 256-entry palette
    after the image, header the 16 entries kept in the header."""
    line = line if line is not None else w + (w & 1)
    head = bytearray(128)
    head[0:4] = bytes((10, 5, 1, 8))
    struct.pack_into("<HHHHHH", head, 4, xmin, ymin, xmin + w - 1 if xmax is None else xmax,
                     ymin + h - 1 if ymax is None else ymax, 72, 72)
    head[16:16 + 3 * len(header)] = b"".join(bytes(c) for c in header)
    head[65] = planes
    struct.pack_into("<HH", head, 66, line, 1)
    data = b"".join(pcx_line(l) for l in lines)
    if pal is not None:
        data += b"\x0c" + b"".join(bytes(c) for c in pal) + bytes(768 - 3 * len(pal))
    return bytes(head) + data


def pcx8(px, pal):
    w = len(px[0])
    stride = w + (w & 1)
    return pcx(w, len(px), 1, [bytes(r) + bytes(stride - w) for r in px], pal)


def pcx24(px):
    w = len(px[0])
    stride = w + (w & 1)
    lines = []
    for row in px:
        lines.append(b"".join(bytes(p[c] for p in row) + bytes(stride - w) for c in range(3)))
    return pcx(w, len(px), 3, lines)


# --- TGA --------------------------------------------------------------------

def tga(w, h, bits, image_type, data, cmap=b"", colours=0, entry=0, descriptor=0, map_type=None):
    if map_type is None:
        map_type = 1 if colours else 0
    return struct.pack("<BBBHHBHHHHBB", 0, map_type, image_type, 0, colours, entry, 0, 0, w, h, bits,
                       descriptor) + cmap + data


def tga_pixel(p, bits):
    if bits == 8:
        return bytes((p,))
    r, g, b = p
    if bits == 16:
        return struct.pack("<H", (r >> 3) << 10 | (g >> 3) << 5 | b >> 3)
    return bytes((b, g, r)) + (b"\xff" if bits == 32 else b"")


def tga_rle_row(row, bits):
    out, i = b"", 0
    while i < len(row):
        j = i
        while j < len(row) and j - i < 128 and row[j] == row[i]:
            j += 1
        if j - i >= 2:
            out += bytes((0x80 | (j - i - 1),)) + tga_pixel(row[i], bits)
            i = j
            continue
        j = i + 1
        while j < len(row) and j - i < 128 and (j + 1 >= len(row) or row[j] != row[j + 1]):
            j += 1
        out += bytes((j - i - 1,)) + b"".join(tga_pixel(p, bits) for p in row[i:j])
        i = j
    return out


def tga_image(px, bits, rle, top_down=False):
    rows = px if top_down else list(reversed(px))
    if rle:
        return b"".join(tga_rle_row(r, bits) for r in rows)
    return b"".join(tga_pixel(p, bits) for r in rows for p in r)


def tga_map(pal):
    return b"".join(bytes((b, g, r)) for r, g, b in pal)


# --- LBM --------------------------------------------------------------------

def chunk(tag, data):
    return tag + struct.pack(">I", len(data)) + data + (b"\0" if len(data) & 1 else b"")


def byterun1(line):
    out, i = b"", 0
    while i < len(line):
        j = i
        while j < len(line) and j - i < 128 and line[j] == line[i]:
            j += 1
        if j - i >= 3:
            out += bytes((257 - (j - i),)) + bytes((line[i],))
            i = j
            continue
        j = i + 1
        while j < len(line) and j - i < 128 and not (
                j + 2 < len(line) and line[j] == line[j + 1] == line[j + 2]):
            j += 1
        out += bytes((j - i - 1,)) + bytes(line[i:j])
        i = j
    return out


def lbm(w, h, planes, body, pal, chunky, packed, chunks=None):
    bmhd = struct.pack(">HHhhBBBBHBBhh", w, h, 0, 0, planes, 0, packed, 0, 0, 1, 1, w, h)
    cmap = b"".join(bytes(c) for c in pal)
    if chunks is None:
        chunks = [chunk(b"CMAP", cmap), chunk(b"BODY", body)]
    data = (b"PBM " if chunky else b"ILBM") + chunk(b"BMHD", bmhd) + b"".join(chunks)
    return b"FORM" + struct.pack(">I", len(data)) + data


def lbm_lines(px, planes, chunky, pad=0):
    """The stored lines of the body: one per row for PBM, one per plane and
    row for ILBM, each padded to an even length with bits of pad."""
    w = len(px[0])
    lines = []
    for row in px:
        if chunky:
            lines.append(bytes(row) + bytes((pad,) * (w & 1)))
            continue
        stride = (w + 7) // 8
        stride += stride & 1
        for p in range(planes):
            line = bytearray(stride)
            for x in range(w, stride * 8):
                if pad >> p & 1:
                    line[x // 8] |= 0x80 >> (x % 8)
            for x, v in enumerate(row):
                if v >> p & 1:
                    line[x // 8] |= 0x80 >> (x % 8)
            lines.append(bytes(line))
    return lines


def lbm_image(px, pal, planes=8, chunky=True, packed=True, pad=0):
    lines = lbm_lines(px, planes, chunky, pad)
    body = b"".join(byterun1(l) if packed else l for l in lines)
    return lbm(len(px[0]), len(px), planes, body, pal, chunky, int(packed))


# --- PNG --------------------------------------------------------------------

def png(path, px, pal=None):
    h, w = len(px), len(px[0])
    if pal is None:
        img = Image.new("RGB", (w, h))
        img.putdata([p for r in px for p in r])
    else:
        img = Image.new("P", (w, h))
        img.putpalette([c for rgb in pal for c in rgb])
        img.putdata([p for r in px for p in r])
    img.save(path)


# --- GIF --------------------------------------------------------------------

def gif_blocks(data):
    """Data sub-blocks of up to 255 bytes and their terminator."""
    return b"".join(bytes((len(data[i:i + 255]),)) + data[i:i + 255]
                    for i in range(0, len(data), 255)) + b"\0"


def lzw_pack(codes, width=9):
    """Codes of a fixed width, least significant bit first."""
    bits, n, out = 0, 0, bytearray()
    for c in codes:
        bits |= c << n
        n += width
        while n >= 8:
            out.append(bits & 0xff)
            bits >>= 8
            n -= 8
    if n:
        out.append(bits)
    return bytes(out)


def lzw_literal(pixels):
    """8-bit pixels as literal codes, a clear code every 100 so that the
    width stays at 9 bits, then the end code."""
    codes = []
    for i in range(0, len(pixels), 100):
        codes += [256] + list(pixels[i:i + 100])
    return codes + [257]


def gif(sw, sh, frames, pal=None, version=b"GIF89a"):
    """A GIF of frames (left, top, w, h, codes, local palette, transparent,
    code size), codes being the LZW codes or raw image data as bytes."""
    flags = 0x80 | 7 if pal else 0
    out = version + struct.pack("<HHBBB", sw, sh, flags, 0, 0)
    if pal:
        out += b"".join(bytes(c) for c in pal) + bytes(768 - 3 * len(pal))
    for left, top, w, h, codes, local, transparent, size in frames:
        if transparent is not None:
            out += b"\x21\xf9\x04\x01\0\0" + bytes((transparent,)) + b"\0"
        out += b"\x2c" + struct.pack("<HHHHB", left, top, w, h, 0x87 if local else 0)
        if local:
            out += b"".join(bytes(c) for c in local) + bytes(768 - 3 * len(local))
        data = codes if isinstance(codes, bytes) else lzw_pack(codes)
        out += bytes((size,)) + gif_blocks(data)
    return out + b"\x3b"


def gif_frame(px, left=0, top=0, local=None, transparent=None):
    flat = [p for r in px for p in r]
    return (left, top, len(px[0]), len(px), lzw_literal(flat), local, transparent, 8)


def gif_pil(path, px, pal, **options):
    img = Image.new("P", (len(px[0]), len(px)))
    img.putpalette([c for rgb in pal for c in rgb])
    img.putdata([p for r in px for p in r])
    img.save(path, optimize=False, **options)


# --- the files --------------------------------------------------------------

def valid_files():
    px, px16, rgb, pal = pattern(37, 23), pattern(37, 23, 16), rgb_pattern(37, 23), palette()
    ilbm_px = pattern(32, 9)
    return {
        "bmp8.bmp": bmp(37, 23, 8, bmp_rows(px, 8), pal),
        "bmp8-rle.bmp": bmp(36, 23, 8, rle8([r[:36] for r in px]), pal, compression=1),
        "bmp8-rle-delta.bmp": bmp(36, 23, 8, rle8([[0] * 36] * 3 + [r[:36] for r in px[3:]], 3),
                                  pal, compression=1),
        "bmp4-rle-sparse.bmp": bmp(37, 23, 4, rle4(px16), palette(16), compression=2),
        "bmp4-sparse.bmp": bmp(37, 23, 4, bmp_rows(px16, 4), palette(16)),
        "bmp1-sparse.bmp": bmp(37, 23, 1, bmp_rows(px16, 1), palette(2)),
        "bmp24.bmp": bmp(37, 23, 24, bmp_rows(rgb, 24)),
        "bmp8-os2.bmp": bmp(37, 23, 8, bmp_rows(px, 8), pal, info=12),
        "pcx8-rle.pcx": pcx8(px, pal),
        "pcx8-rle-sparse.pcx": pcx(37, 23, 1, [bytes(r) + b"\0" for r in px16], header=palette(16)),
        "pcx24-rle.pcx": pcx24(rgb),
        "tga8.tga": tga(37, 23, 8, 1, tga_image(px, 8, False), tga_map(pal), 256, 24),
        "tga8-rle.tga": tga(37, 23, 8, 9, tga_image(px, 8, True), tga_map(pal), 256, 24),
        "tga8-rle-sparse.tga": tga(37, 23, 8, 9, tga_image(px16, 8, True, True),
                                   tga_map(palette(16)), 16, 24, 0x20),
        "tga8-grey-rle.tga": tga(37, 23, 8, 11, tga_image(px, 8, True)),
        "tga16-rle.tga": tga(37, 23, 16, 10, tga_image(rgb, 16, True)),
        "tga24.tga": tga(37, 23, 24, 2, tga_image(rgb, 24, False)),
        "tga24-rle.tga": tga(37, 23, 24, 10, tga_image(rgb, 24, True)),
        "tga32-rle.tga": tga(37, 23, 32, 10, tga_image(rgb, 32, True), descriptor=8),
        "lbm8-pbm-rle.lbm": lbm_image([r[:36] for r in px], pal),
        "lbm8-pbm.lbm": lbm_image([r[:36] for r in px], pal, packed=False),
        "lbm8-ilbm-rle.lbm": lbm_image(ilbm_px, pal, 8, False),
        "lbm4-ilbm-rle-sparse.lbm": lbm_image(pattern(44, 9, 16), palette(16), 4, False),
        "lbm4-ilbm-sparse.lbm": lbm_image(pattern(32, 9, 16), palette(16), 4, False, False),
        "lbm8-ilbm-rle-width-5.lbm": lbm_image(pattern(5, 7), pal, 8, False),
        "lbm8-ilbm-rle-width-24.lbm": lbm_image(pattern(24, 7), pal, 8, False),
        # a frame that leaves the screen partly uncovered, and one that reaches past it
        "gif8-frame-inside.gif": gif(40, 30, [gif_frame(pattern(20, 10), 5, 7, transparent=3)], pal),
        "gif8-frame-past-screen.gif": gif(30, 20, [gif_frame(pattern(25, 15), 10, 9)], pal),
        "gif8-local-table-sparse.gif": gif(37, 23, [gif_frame(px16, local=palette(16))]),
        "gif8-two-frames.gif": gif(37, 23, [gif_frame(px), gif_frame(pattern(10, 10), 3, 3, transparent=0)],
                                   pal),
        "gif87a.gif": gif(37, 23, [gif_frame(px)], pal, version=b"GIF87a"),
    }


def hostile_files():
    pal = palette()
    tiny = pattern(4, 4)
    raw8 = bmp_rows(tiny, 8)
    files = {
        # BMP
        "bmp-rle8-run-past-row.bmp": bmp(4, 4, 8, b"\xc8\x05\0\0" * 4 + b"\0\1", pal, 1),
        "bmp-rle8-absolute-past-row.bmp": bmp(4, 4, 8, b"\0\x64" + bytes(100) + b"\0\0\0\1", pal, 1),
        "bmp-rle4-run-past-row.bmp": bmp(4, 4, 4, b"\xf0\x12\0\0\0\1", palette(16), 2),
        "bmp-rle4-absolute-past-row.bmp": bmp(4, 4, 4, b"\0\x40" + bytes(32) + b"\0\0\0\1", palette(16), 2),
        "bmp-rle8-delta-above-top.bmp": bmp(4, 4, 8, b"\0\2\0\x0a\2\5\0\1", pal, 1),
        "bmp-rle8-delta-past-row.bmp": bmp(4, 4, 8, b"\0\2\x03\0\4\5\0\0\0\1", pal, 1),
        "bmp-rle8-height-0.bmp": bmp(4, 0, 8, b"\4\5\0\0\0\1", pal, 1),
        "bmp-rle8-unfinished.bmp": bmp(4, 4, 8, b"\4\5\0\0\4\5", pal, 1),
        "bmp-rle8-at-4-bits.bmp": bmp(4, 4, 4, b"\4\5\0\0\0\1", palette(16), 1),
        "bmp-rle8-top-down.bmp": bmp(4, -4, 8, b"\4\5\0\0\0\1", pal, 1),
        "bmp-65536x65536.bmp": bmp(65536, 65536, 8, raw8, pal),
        "bmp-100000x100000.bmp": bmp(100000, 100000, 8, raw8, pal),
        "bmp-width-7fffffff.bmp": bmp(0x7fffffff, 1, 8, raw8, pal),
        "bmp-height-80000001-bitfields.bmp": bmp(1, -0x7fffffff, 16, raw8, compression=3,
                                                 extra=struct.pack("<III", 0xf800, 0x7e0, 0x1f)),
        "bmp-height-7fffffff.bmp": bmp(4, 0x7fffffff, 8, raw8, pal),
        "bmp-offset-7fffffff.bmp": bmp(4, 4, 8, raw8, pal, offset=0x7fffffff),
        "bmp-rows-missing.bmp": bmp(4, 8, 8, raw8, pal),
        "bmp-32768-wide.bmp": bmp(32768, 1, 8, bytes(32768), pal),
        "bmp-bits-7.bmp": bmp(4, 4, 7, raw8, pal),
        "bmp-bitfields-unknown-masks.bmp": bmp(4, 4, 16, bytes(32), compression=3,
                                               extra=struct.pack("<III", 0xf, 0xf0, 0xf00)),
        "bmp-v4-jpeg.bmp": bmp_longer(bmp(4, 4, 8, raw8, pal, compression=4), 108),
        "bmp-v5-profile-before-pixels.bmp": bmp_v5_profile(bmp_longer(bmp(4, 4, 8, raw8, pal), 124)),
        "bmp-v5-header.bmp": b"BM" + struct.pack("<IHHII", 200, 0, 0, 138, 124) + bytes(186),
        # PCX
        "pcx-ffff.pcx": pcx(1, 1, 1, [b"\0" * 16], xmax=0xffff, ymax=0xffff, line=16),
        "pcx-ffff-3-planes.pcx": pcx(1, 1, 3, [b"\0" * 48], xmax=0xffff, ymax=0xffff, line=16),
        "pcx-xmin-past-xmax.pcx": pcx(1, 1, 1, [b"\0\0"], xmin=5, xmax=2),
        "pcx-line-shorter-than-width.pcx": pcx(8, 2, 1, [b"\0\0", b"\0\0"], line=2),
        "pcx-rows-missing.pcx": pcx(4, 4, 1, [b"\1\2\3\4"]),
        "pcx-4-planes.pcx": pcx(4, 1, 4, [bytes(16)]),
        # TGA
        "tga-colour-map-300.tga": tga(4, 4, 8, 1, bytes(16), tga_map(palette(300)), 300, 24),
        "tga-32768x32768x32.tga": tga(32768, 32768, 32, 2, bytes(64)),
        "tga-rows-missing.tga": tga(4, 4, 24, 2, bytes(12)),
        "tga-rle-unfinished.tga": tga(4, 4, 24, 10, b"\x83\1\2\3"),
        "tga-map-entry-8-bits.tga": tga(4, 4, 8, 1, bytes(16), bytes(16), 16, 8),
        "tga-truecolour-with-map.tga": tga(4, 4, 24, 2, bytes(48), tga_map(palette(2)), 2, 24),
    }
    # packets that run past their row, in every depth
    for bits, pixel in ((8, b"\5"), (16, b"\5\5"), (24, b"\5\5\5"), (32, b"\5\5\5\5")):
        mapped = bits == 8
        cmap, colours, entry, kind = (tga_map(pal), 256, 24, 9) if mapped else (b"", 0, 0, 10)
        run = b"\xff" + pixel + b"\x83" + pixel * 1
        raw = b"\x7f" + pixel * 128
        files["tga%d-rle-run-past-row.tga" % bits] = tga(4, 2, bits, kind, run, cmap, colours, entry)
        files["tga%d-rle-raw-past-row.tga" % bits] = tga(4, 2, bits, kind, raw, cmap, colours, entry)
    # LBM
    body4 = b"".join(byterun1(l) for l in lbm_lines(tiny, 8, True))
    files.update({
        "lbm-cmap-1024.lbm": lbm(4, 4, 8, body4, pal, True, 1,
                                 [chunk(b"CMAP", bytes(1024)), chunk(b"BODY", body4)]),
        "lbm-pbm-byterun1-past-line.lbm": lbm(4, 4, 8, b"\x81\5" * 4, pal, True, 1),
        "lbm-pbm-literal-past-line.lbm": lbm(4, 4, 8, (b"\x7f" + bytes(128)) * 4, pal, True, 1),
        "lbm-ilbm-byterun1-past-line.lbm": lbm(16, 1, 8, b"\x81\5" * 8, pal, False, 1),
        "lbm-chunk-length-fffffffe.lbm": lbm(4, 4, 8, body4, pal, True, 1,
                                             [b"ANNO\xff\xff\xff\xfe", chunk(b"CMAP", bytes(768))]),
        "lbm-two-bodies.lbm": lbm(4, 4, 8, body4, pal, True, 1,
                                  [chunk(b"BODY", body4), chunk(b"BODY", body4),
                                   chunk(b"CMAP", bytes(768))]),
        "lbm-body-unfinished.lbm": lbm(4, 4, 8, body4[:5], pal, True, 1),
        "lbm-no-cmap.lbm": lbm(4, 4, 8, body4, pal, True, 1, [chunk(b"BODY", body4)]),
        "lbm-0x0.lbm": lbm(0, 0, 8, b"", pal, True, 1),
        "lbm-planes-0.lbm": lbm(4, 4, 0, body4, pal, False, 1),
        # GIF
        "gif-65535x65535.gif": gif(65535, 65535, [gif_frame(tiny)], pal),
        "gif-40000x1.gif": gif(40000, 1, [gif_frame(tiny)], pal),
        "gif-frame-65535x65535.gif": gif(4, 4, [(0, 0, 65535, 65535, lzw_literal([1] * 16), None, None, 8)],
                                         pal),
        "gif-frame-0x0.gif": gif(4, 4, [(0, 0, 0, 0, lzw_literal([]), None, None, 8)], pal),
        "gif-code-past-table.gif": gif(4, 4, [(0, 0, 4, 4, [256, 1, 300, 1, 1, 257], None, None, 8)],
                                       pal),
        "gif-code-past-table-after-clear.gif": gif(4, 4, [(0, 0, 4, 4, [256, 258, 257], None, None, 8)],
                                                   pal),
        "gif-end-code-early.gif": gif(4, 4, [(0, 0, 4, 4, [256, 1, 2, 257], None, None, 8)], pal),
        "gif-frame-truncated.gif": gif(4, 4, [gif_frame(tiny)], pal)[:-8],
        "gif-blocks-past-end.gif": gif(4, 4, [gif_frame(tiny)], pal)[:-3] + b"\xff\1\2",
        "gif-extension-past-end.gif": b"GIF89a" + struct.pack("<HHBBB", 4, 4, 0x87, 0, 0) + bytes(768)
                                      + b"\x21\xfe\xff" + bytes(20),
        "gif-no-frame.gif": gif(4, 4, [], pal),
        "gif-no-colour-table.gif": gif(4, 4, [gif_frame(tiny)]),
        "gif-code-size-12.gif": gif(4, 4, [(0, 0, 4, 4, lzw_literal([1] * 16), None, None, 12)], pal),
        "gif-code-size-0.gif": gif(4, 4, [(0, 0, 4, 4, lzw_literal([1] * 16), None, None, 0)], pal),
        "gif-unknown-block.gif": gif(4, 4, [], pal)[:-1] + b"\x99" + gif(4, 4, [gif_frame(tiny)], pal)[781:],
        "gif-not-89a.gif": b"GIF90a" + gif(4, 4, [gif_frame(tiny)], pal)[6:],
        # PNG
        "png-40000-wide.png": b"\x89PNG\r\n\x1a\n"
                              + chunk(b"IHDR", struct.pack(">IIBBBBB", 40000, 1, 8, 3, 0, 0, 0)),
    })
    return files


def overrun_files():
    pal = palette()
    odd = pattern(5, 4)
    padded = [r + [7, 7, 7] for r in odd]  # rows coded to their stored width of 8
    return {
        "bmp8-rle-padded-rows.bmp": bmp(5, 4, 8, rle8(padded), pal, 1),
        "lbm8-pbm-odd-width.lbm": lbm_image(pattern(5, 7), pal, pad=9),
        "lbm8-ilbm-width-5.lbm": lbm_image(pattern(5, 7), pal, 8, False, pad=0xff),
        "lbm8-ilbm-width-24.lbm": lbm_image(pattern(24, 7), pal, 8, False, pad=0xff),
    }


def bmp_longer(data, info):
    """The BMP data with its 40-byte header grown to info bytes (108 or 124),
    the colour space sRGB, the pixel offset moved on to match; bit field
    masks, which follow the short header, move into the long one."""
    masks = 12 if struct.unpack("<I", data[30:34])[0] == 3 else 0
    extra = data[54:54 + masks] + bytes(16 - masks) + b"BGRs" + bytes(48)
    if info == 124:
        extra += struct.pack("<IIII", 4, 0, 0, 0)
    out = bytearray(data[:54] + extra + data[54 + masks:])
    grow = len(out) - len(data)
    size, offset = struct.unpack("<I", data[2:6])[0], struct.unpack("<I", data[10:14])[0]
    struct.pack_into("<I", out, 2, size + grow)
    struct.pack_into("<I", out, 10, offset + grow)
    struct.pack_into("<I", out, 14, info)
    return bytes(out)


def bmp_v5_profile(data):
    """The v5 BMP data with an embedded profile said to start in its palette."""
    out = bytearray(data)
    out[14 + 56:14 + 60] = b"DEBM"
    struct.pack_into("<II", out, 14 + 112, 124 + 16, 64)
    return bytes(out)


def twin_files():
    """Forms the library cannot read, each NAME-FORM.EXT with the twin
    NAME.EXT that it reads the same as: top-down BMPs, BMPs with v4 and v5
    headers, and LBMs whose colour map of odd length has its pad byte, whose
    twins hold the same entries and zeros after them (palette PNGs with tRNS
    are in png_twins)."""
    px, px16, rgb, pal = pattern(37, 23), pattern(37, 23, 16), rgb_pattern(37, 23), palette()
    files = {}
    for name, bits, rows, table in (("bmp8", 8, px, pal), ("bmp24", 24, rgb, ())):
        files[name + ".bmp"] = bmp(37, 23, bits, bmp_rows(rows, bits), table)
        files[name + "-top.bmp"] = bmp(37, -23, bits, bmp_rows(list(reversed(rows)), bits), table)
    plain = {
        "bmp8": bmp(37, 23, 8, bmp_rows(px, 8), pal),
        "bmp4": bmp(37, 23, 4, bmp_rows(px16, 4), palette(16)),
        "bmp1": bmp(37, 23, 1, bmp_rows(px16, 1), palette(2)),
        "bmp8-rle": bmp(36, 23, 8, rle8([r[:36] for r in px]), pal, compression=1),
        "bmp4-rle": bmp(37, 23, 4, rle4(px16), palette(16), compression=2),
        "bmp16-bitfields": bmp(37, 23, 16, b"".join(
            b"".join(struct.pack("<H", (r >> 3) << 11 | (g >> 2) << 5 | b >> 3) for r, g, b in row)
            + bytes(-len(row) * 2 % 4) for row in reversed(rgb)), compression=3,
            extra=struct.pack("<III", 0xf800, 0x7e0, 0x1f)),
    }
    for name, data in plain.items():
        files[name + ".bmp"] = data
        files[name + "-v4.bmp"] = bmp_longer(data, 108)
        files[name + "-v5.bmp"] = bmp_longer(data, 124)
    files["bmp8-top-v5.bmp"] = bmp_longer(files["bmp8-top.bmp"], 124)
    odd = [[min(c, 254) for c in r] for r in pattern(32, 9)]
    files["lbm8-ilbm.lbm"] = lbm_image(odd, pal[:255] + [(0, 0, 0)], 8, False)
    files["lbm8-ilbm-odd.lbm"] = lbm_image(odd, pal[:255], 8, False)
    pbm = [r[:36] for r in pattern(37, 9, 254)]
    body = b"".join(byterun1(l) for l in lbm_lines(pbm, 8, True))
    cmap = b"".join(bytes(c) for c in pal[:254])
    # 254 entries and one stray byte: a map of 763 bytes, then its pad
    files["lbm8-pbm.lbm"] = lbm(36, 9, 8, body, [], True, 1,
                                [chunk(b"CMAP", cmap + bytes(6)), chunk(b"BODY", body)])
    files["lbm8-pbm-odd.lbm"] = lbm(36, 9, 8, body, [], True, 1,
                                    [chunk(b"CMAP", cmap + b"\7"), chunk(b"BODY", body)])
    return files


def png_twins(out):
    """A palette PNG with tRNS, which the library alone turns into true
    colour, and its twin without."""
    px, pal = pattern(37, 23), palette()
    png(os.path.join(out, "twins", "png8.png"), px, pal)
    img = Image.new("P", (37, 23))
    img.putpalette([c for rgb in pal for c in rgb])
    img.putdata([p for r in px for p in r])
    img.save(os.path.join(out, "twins", "png8-trns.png"), transparency=bytes((0, 128, 255, 7)))


def main():
    out = sys.argv[1]
    for kind, files in (("valid", valid_files()), ("hostile", hostile_files()),
                        ("overrun", overrun_files()), ("twins", twin_files())):
        os.makedirs(os.path.join(out, kind), exist_ok=True)
        for name, data in files.items():
            with open(os.path.join(out, kind, name), "wb") as f:
                f.write(data)
    png(os.path.join(out, "valid", "png8.png"), pattern(37, 23), palette())
    png(os.path.join(out, "valid", "png24.png"), rgb_pattern(37, 23))
    png_twins(out)
    gif_pil(os.path.join(out, "valid", "gif8.gif"), pattern(37, 23), palette(), interlace=False)
    gif_pil(os.path.join(out, "valid", "gif8-interlaced.gif"), pattern(37, 23), palette(),
            interlace=True, transparency=0)


if __name__ == "__main__":
    main()
