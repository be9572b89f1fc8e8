#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Prints what GDAL reads from a raster, one `key=value` a line, for the tests to compare.

    gdal_probe.py FILE [RAW]

FILE may name one page of a TIFF of several as GDAL does, GTIFF_DIR:<page>:<file>.

Keys: size (width height), bands, band<N>.type (GDAL's type name), band<N>.nodata (repr of the
value, or none), band<N>.colour (colour interpretation), band<N>.mask (GDAL's mask flags),
geotransform (six numbers, repr) or none, crs.epsg (the authority code GDAL identifies, or
none), crs.wkt (WKT2 on one line, or none), area_or_point, block (width x height of band 1),
compression, layout (the TIFF header: classic or bigtiff, else other). With RAW, every band's
values are written there as GDAL reads them, in each band's own type, native byte order, band
after band, rows top first.
"""
import sys

from osgeo import gdal, osr

gdal.UseExceptions()


def main() -> int:
    path = sys.argv[1]
    dataset = gdal.Open(path)
    out = []
    out.append(f"size={dataset.RasterXSize} {dataset.RasterYSize}")
    out.append(f"bands={dataset.RasterCount}")
    for index in range(1, dataset.RasterCount + 1):
        band = dataset.GetRasterBand(index)
        nodata = band.GetNoDataValue()
        out.append(f"band{index}.type={gdal.GetDataTypeName(band.DataType)}")
        out.append(f"band{index}.nodata={'none' if nodata is None else repr(nodata)}")
        out.append(f"band{index}.colour={gdal.GetColorInterpretationName(band.GetColorInterpretation())}")
        out.append(f"band{index}.mask={band.GetMaskFlags()}")
    transform = dataset.GetGeoTransform(can_return_null=True)
    out.append("geotransform=" + ("none" if transform is None else " ".join(repr(float(v)) for v in transform)))
    reference = dataset.GetSpatialRef()
    if reference is None:
        out.append("crs.epsg=none")
        out.append("crs.wkt=none")
    else:
        reference.AutoIdentifyEPSG()
        code = reference.GetAuthorityCode(None)
        out.append(f"crs.epsg={code if code else 'none'}")
        wkt = reference.ExportToWkt(["FORMAT=WKT2_2019", "MULTILINE=NO"])
        out.append(f"crs.wkt={wkt}")
    out.append(f"area_or_point={dataset.GetMetadataItem('AREA_OR_POINT') or 'none'}")
    if dataset.RasterCount > 0:
        block = dataset.GetRasterBand(1).GetBlockSize()
        out.append(f"block={block[0]}x{block[1]}")
    out.append(f"compression={dataset.GetMetadataItem('COMPRESSION', 'IMAGE_STRUCTURE') or 'none'}")
    # A page of a file of several is named GTIFF_DIR:<page>:<file>; the header is the file's.
    with open(path.split(":", 2)[2] if path.startswith("GTIFF_DIR:") else path, "rb") as file:
        header = file.read(4)
    layout = "other"
    if header[:2] in (b"II", b"MM"):
        magic = int.from_bytes(header[2:4], "little" if header[:2] == b"II" else "big")
        layout = {42: "classic", 43: "bigtiff"}.get(magic, "other")
    out.append(f"layout={layout}")
    if len(sys.argv) > 2:
        with open(sys.argv[2], "wb") as raw:
            for index in range(1, dataset.RasterCount + 1):
                raw.write(dataset.GetRasterBand(index).ReadRaster())
    print("\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
