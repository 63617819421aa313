#!/usr/bin/env python3
"""Writes the sample files of the content-check tests into the folder given as the argument.

Images are written with the standard library (zlib and struct) from their published layouts,
texts through Python's own codecs, and the newer Office formats (zip packages) with zipfile, so
that none of the samples comes from the code under test.
"""
import struct
import sys
import zipfile
import zlib
from pathlib import Path


def png(width=2, height=2):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\x00" + b"\xff\x00\x00" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def gif():
    # 1x1, a two-colour global table, one image block, the trailer.
    return (b"GIF89a" + struct.pack("<HHBBB", 1, 1, 0x80, 0, 0) + b"\x00\x00\x00\xff\xff\xff"
            + b"\x2c" + struct.pack("<HHHHB", 0, 0, 1, 1, 0) + b"\x02\x02\x44\x01\x00" + b"\x3b")


def bmp():
    pixels = b"\x00\x00\xff\x00" * 4  # 2x2, 24-bit rows padded to 4 bytes... kept as 32-bit
    info = struct.pack("<IiiHHIIiiII", 40, 2, 2, 1, 32, 0, len(pixels), 2835, 2835, 0, 0)
    header = b"BM" + struct.pack("<IHHI", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    return header + info + pixels


def tiff(big_endian):
    order = ">" if big_endian else "<"
    mark = b"MM" if big_endian else b"II"
    entries = [(256, 3, 1, 1), (257, 3, 1, 1), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1),
               (273, 4, 1, 8 + 2 + 12 * 8 + 4), (277, 3, 1, 1), (279, 4, 1, 1)]
    ifd = struct.pack(order + "H", len(entries))
    for tag, kind, count, value in entries:
        if kind == 3:
            ifd += struct.pack(order + "HHIHH", tag, kind, count, value, 0)
        else:
            ifd += struct.pack(order + "HHII", tag, kind, count, value)
    ifd += struct.pack(order + "I", 0)
    return mark + struct.pack(order + "HI", 42, 8) + ifd + b"\x80"


def jpeg_jfif():
    return b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xff\xd9"


def wave():
    fmt = struct.pack("<HHIIHH", 1, 1, 8000, 8000, 1, 8)
    data = b"\x80" * 16
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def office_zip(path, main_part, content_type):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml",
                   '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                   '<Default Extension="xml" ContentType="application/xml"/>'
                   '<Override PartName="/%s" ContentType="%s"/></Types>' % (main_part, content_type))
        z.writestr("_rels/.rels", '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"/>')
        z.writestr(main_part, '<?xml version="1.0"?><document/>')


TEXT = ("The quick brown fox jumps over the lazy dog.\n"
        "Caf\u00e9 cr\u00e8me br\u00fbl\u00e9e, na\u00efve fa\u00e7ade.\n") * 3


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    (out / "image.png").write_bytes(png())
    (out / "image.gif").write_bytes(gif())
    (out / "image.bmp").write_bytes(bmp())
    (out / "image_be.tif").write_bytes(tiff(True))
    (out / "image_le.tif").write_bytes(tiff(False))
    (out / "photo.jpg").write_bytes(jpeg_jfif())
    (out / "sound.wav").write_bytes(wave())
    # Texts in several encodings.
    (out / "utf8.txt").write_bytes(TEXT.encode("utf-8"))
    (out / "utf16le.txt").write_bytes(b"\xff\xfe" + TEXT.encode("utf-16-le"))
    (out / "utf16be.txt").write_bytes(b"\xfe\xff" + TEXT.encode("utf-16-be"))
    (out / "latin1.txt").write_bytes(TEXT.encode("latin-1"))
    (out / "cp1252.txt").write_bytes(("\u201cQuoted\u201d \u2013 " + TEXT).encode("cp1252"))
    # EBCDIC texts end their lines with its own new-line character (0x15).
    (out / "ebcdic.txt").write_bytes("THE QUICK BROWN FOX\x85JUMPS OVER THE LAZY DOG\x85".encode("cp500"))
    (out / "ebcdic_intl.txt").write_bytes("Caf\u00e9 cr\u00e8me\x85".encode("cp500"))
    long_utf16 = ("Line of a long UTF-16 text \u00e9\u00e8\n" * 200)
    (out / "long_utf16.txt").write_bytes(b"\xff\xfe" + long_utf16.encode("utf-16-le"))
    (out / "long_utf8.txt").write_bytes(("\u00e9t\u00e9 " * 2000).encode("utf-8"))
    office_zip(out / "report.docx", "word/document.xml",
               "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml")
    office_zip(out / "sheet.xlsx", "xl/workbook.xml",
               "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml")


if __name__ == "__main__":
    main()
