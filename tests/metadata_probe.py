# SPDX-License-Identifier: MIT
# Reads a picture's colour profile, EXIF, XMP and IPTC back with Pillow, the way other programs
# see them, and prints one "key=value" line each: size, icc (hex), exif0.<tag> (the first
# directory's descriptive tags), exif.<tag> (the EXIF directory), xmp (hex), iptc.<record>:<number>.
import sys
import warnings

from PIL import Image, IptcImagePlugin

warnings.simplefilter("ignore")

DESCRIPTIVE = {256, 257, 270, 271, 272, 274, 305, 306, 315, 33432}


def text(value):
    if isinstance(value, bytes):
        return value.hex()
    if isinstance(value, tuple):
        return ",".join(text(v) for v in value)
    if isinstance(value, list):
        return ",".join(text(v) for v in value)
    return str(value)


def main(path):
    image = Image.open(path)
    print("format=" + image.format)
    print("size=%dx%d" % image.size)
    icc = image.info.get("icc_profile")
    if icc:
        print("icc=" + icc.hex())
    exif = image.getexif()
    for tag, value in exif.items():
        # A TIFF's own directory also holds its structure: only the descriptive tags count, and
        # its size is its own.
        if tag in DESCRIPTIVE and not (image.format == "TIFF" and tag in (256, 257)):
            print("exif0.%d=%s" % (tag, text(value)))
    for tag, value in exif.get_ifd(0x8769).items():
        print("exif.%d=%s" % (tag, text(value)))
    xmp = image.info.get("XML:com.adobe.xmp")
    if image.format == "JPEG":
        prefix = b"http://ns.adobe.com/xap/1.0/\x00"
        xmp = next((data[len(prefix):] for marker, data in image.applist if marker == "APP1" and data.startswith(prefix)), None)
    if xmp is None and image.format == "TIFF":
        xmp = image.tag_v2.get(700)
    if xmp:
        print("xmp=" + (xmp.encode("utf-8") if isinstance(xmp, str) else bytes(xmp)).hex())
    if image.format in ("JPEG", "TIFF"):
        iptc = IptcImagePlugin.getiptcinfo(image) or {}
        for (record, number), value in sorted(iptc.items()):
            print("iptc.%d:%d=%s" % (record, number, text(value)))
    if image.format == "JPEG":
        # How many APP2 chunks hold the profile.
        print("icc_chunks=%d" % sum(1 for marker, _ in image.applist if marker == "APP2"))


main(sys.argv[1])
