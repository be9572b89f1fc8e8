#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Prints what GDAL's own tools say of a Cloud Optimized GeoTIFF, one `key=value` a line.

    cog_probe.py FILE [structure]

With `structure`, only the validator runs (for files too large to read whole here). Keys: errors and warnings (GDAL's validator, validate_cloud_optimized_geotiff from Debian's
python3-gdal, each list joined by " | ", empty when none), overviews (how many), sizes (each
overview's width x height, largest first), nearest and average (yes when every overview of every
band is exactly what that resampling makes from the level above it, no otherwise): nearest takes
the picture's pixel min(x * f + f / 2, size - 1) for a level f times smaller; average is the mean
of each 2 x 2 block of the level above, rounded half up for integers, leaving out the nodata
value and NaN.
"""
import sys

import numpy as np
from osgeo import gdal
from osgeo_utils.samples import validate_cloud_optimized_geotiff

gdal.UseExceptions()


def nearest_matches(band, picture):
    height, width = picture.shape
    for index in range(band.GetOverviewCount()):
        overview = band.GetOverview(index).ReadAsArray()
        factor = 2 ** (index + 1)
        rows = np.minimum(np.arange(overview.shape[0]) * factor + factor // 2, height - 1)
        columns = np.minimum(np.arange(overview.shape[1]) * factor + factor // 2, width - 1)
        if not np.array_equal(overview, picture[rows][:, columns], equal_nan=True):
            return False
    return True


def mean_of_blocks(above, nodata):
    height, width = above.shape
    values = above.astype(np.float64)
    valid = ~np.isnan(values)
    if nodata is not None:
        valid &= values != nodata
    padded_height, padded_width = height + height % 2, width + width % 2
    sums = np.zeros((padded_height, padded_width))
    counts = np.zeros((padded_height, padded_width))
    sums[:height, :width] = np.where(valid, values, 0)
    counts[:height, :width] = valid
    sums = sums.reshape(padded_height // 2, 2, padded_width // 2, 2).sum(axis=(1, 3))
    counts = counts.reshape(padded_height // 2, 2, padded_width // 2, 2).sum(axis=(1, 3))
    with np.errstate(invalid="ignore", divide="ignore"):
        means = sums / counts
    if np.issubdtype(above.dtype, np.integer):
        means = np.floor(means + 0.5)
    empty = np.nan if nodata is None else nodata
    return np.where(counts > 0, means, empty).astype(above.dtype)


def average_matches(band, picture):
    above = picture
    nodata = band.GetNoDataValue()
    for index in range(band.GetOverviewCount()):
        overview = band.GetOverview(index).ReadAsArray()
        if not np.array_equal(overview, mean_of_blocks(above, nodata), equal_nan=True):
            return False
        above = overview
    return True


def main() -> int:
    path = sys.argv[1]
    errors, warnings = [], []
    try:
        warnings, errors, _ = validate_cloud_optimized_geotiff.validate(path, full_check=True)
    except validate_cloud_optimized_geotiff.ValidateCloudOptimizedGeoTIFFException as problem:
        errors = [str(problem)]
    dataset = gdal.Open(path)
    first = dataset.GetRasterBand(1)
    out = [
        "errors=" + " | ".join(errors),
        "warnings=" + " | ".join(warnings),
        f"overviews={first.GetOverviewCount()}",
        "sizes=" + " ".join(f"{first.GetOverview(i).XSize}x{first.GetOverview(i).YSize}"
                            for i in range(first.GetOverviewCount())),
    ]
    if sys.argv[2:] != ["structure"]:
        bands = [dataset.GetRasterBand(index) for index in range(1, dataset.RasterCount + 1)]
        pictures = [band.ReadAsArray() for band in bands]
        out.append("nearest=" + ("yes" if all(nearest_matches(b, p) for b, p in zip(bands, pictures)) else "no"))
        out.append("average=" + ("yes" if all(average_matches(b, p) for b, p in zip(bands, pictures)) else "no"))
    print("\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
