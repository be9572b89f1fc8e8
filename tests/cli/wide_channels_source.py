#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes a small picture of 16 bits a channel, its samples drawn at random from a fixed seed.

    wide_channels_source.py KIND PATH

KIND names the bands and the file's layout: rgb48-strips, rgb48-planes-lzw-big-endian,
rgb48-tiles-deflate, rgba64-tiles-zstd-big-endian (TIFF, straight alpha), png-rgb16, png-rgba16,
png-grey16 (PNG). The picture is 53 x 37 pixels, a size that no tile or strip divides.
"""
import sys

import numpy
from osgeo import gdal

gdal.UseExceptions()

TIFF_OPTIONS = {
    "rgb48-strips": ["PHOTOMETRIC=RGB", "BLOCKYSIZE=5"],
    "rgb48-planes-lzw-big-endian": ["PHOTOMETRIC=RGB", "INTERLEAVE=BAND", "COMPRESS=LZW", "ENDIANNESS=BIG"],
    "rgb48-tiles-deflate": ["PHOTOMETRIC=RGB", "TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16", "COMPRESS=DEFLATE",
                            "PREDICTOR=2"],
    "rgba64-tiles-zstd-big-endian": ["PHOTOMETRIC=RGB", "ALPHA=YES", "TILED=YES", "BLOCKXSIZE=32",
                                     "BLOCKYSIZE=32", "COMPRESS=ZSTD", "ENDIANNESS=BIG"],
}
PNG_BANDS = {"png-rgb16": 3, "png-rgba16": 4, "png-grey16": 1}


def main() -> int:
    kind, path = sys.argv[1], sys.argv[2]
    bands = 4 if kind.startswith("rgba64") else PNG_BANDS.get(kind, 3)
    samples = numpy.random.default_rng(16).integers(0, 65536, (bands, 37, 53), dtype=numpy.uint16)
    # A few samples at the ends of the range, where a cut or a scale would show first.
    for column, value in enumerate((0, 1, 32767, 32768, 65534, 65535)):
        samples[:, 0, column] = value
    if kind in TIFF_OPTIONS:
        target = gdal.GetDriverByName("GTiff").Create(path, 53, 37, bands, gdal.GDT_UInt16, TIFF_OPTIONS[kind])
    else:
        target = gdal.GetDriverByName("MEM").Create("", 53, 37, bands, gdal.GDT_UInt16)
    for band in range(bands):
        target.GetRasterBand(band + 1).WriteArray(samples[band])
    if kind in PNG_BANDS:
        gdal.GetDriverByName("PNG").CreateCopy(path, target)
    target = None
    return 0


if __name__ == "__main__":
    sys.exit(main())
