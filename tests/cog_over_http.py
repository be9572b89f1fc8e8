#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Reads the smallest overview of a raster through GDAL's /vsicurl/ from a local web server, as a
web map reads a Cloud Optimized GeoTIFF, and counts what the server was asked.

    cog_over_http.py FILE

The server, on 127.0.0.1 and a free port, serves FILE's folder and answers byte ranges (206 with
Content-Range), which python3 -m http.server does not. Prints `key=value` lines: requests (every
request GDAL made, HEAD among them), bytes (the bytes of the file sent), size (the file's),
same (yes when every band's smallest overview read over HTTP equals the one read from the file
itself) and log (each request as METHOD RANGE, separated by " | ").
"""
import http.server
import os
import sys
import threading

# The server is on this machine: no proxy of the environment may stand between.
for variable in list(os.environ):
    if variable.lower() in ("http_proxy", "https_proxy", "all_proxy", "no_proxy"):
        del os.environ[variable]
os.environ["NO_PROXY"] = "127.0.0.1"

from osgeo import gdal  # noqa: E402

gdal.UseExceptions()


def serve(folder, requests):
    class RangeHandler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *arguments):
            pass

        def answer(self, with_body):
            path = os.path.join(folder, os.path.basename(self.path))
            wanted = self.headers.get("Range")
            if not os.path.isfile(path):
                requests.append((self.command, wanted, 0))
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            with open(path, "rb") as file:
                data = file.read()
            part, status = data, 200
            if wanted:
                first, last = wanted.split("=", 1)[1].split("-", 1)
                first = int(first)
                last = min(int(last) if last else len(data) - 1, len(data) - 1)
                part, status = data[first:last + 1], 206
            self.send_response(status)
            if status == 206:
                self.send_header("Content-Range", f"bytes {first}-{last}/{len(data)}")
            self.send_header("Accept-Ranges", "bytes")
            self.send_header("Content-Length", str(len(part)))
            self.end_headers()
            if with_body:
                self.wfile.write(part)
            requests.append((self.command, wanted, len(part) if with_body else 0))

        def do_GET(self):
            self.answer(True)

        def do_HEAD(self):
            self.answer(False)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), RangeHandler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def smallest_overviews(dataset):
    first = dataset.GetRasterBand(1)
    last = first.GetOverviewCount() - 1
    bands = [dataset.GetRasterBand(index) for index in range(1, dataset.RasterCount + 1)]
    return [band.GetOverview(last).ReadRaster() if last >= 0 else band.ReadRaster() for band in bands]


def main() -> int:
    path = os.path.abspath(sys.argv[1])
    requests = []
    server = serve(os.path.dirname(path), requests)
    # No sidecar files are looked for (.aux.xml, .ovr, .msk): only the file itself is read.
    gdal.SetConfigOption("GDAL_DISABLE_READDIR_ON_OPEN", "EMPTY_DIR")
    try:
        remote = gdal.Open(f"/vsicurl/http://127.0.0.1:{server.server_address[1]}/{os.path.basename(path)}")
        over_http = smallest_overviews(remote)
        remote = None
    finally:
        server.shutdown()
    local = smallest_overviews(gdal.Open(path))
    print(f"requests={len(requests)}")
    print(f"bytes={sum(sent for _, _, sent in requests)}")
    print(f"size={os.path.getsize(path)}")
    print("same=" + ("yes" if over_http == local else "no"))
    print("log=" + " | ".join(f"{method} {wanted or '-'}" for method, wanted, _ in requests))
    return 0


if __name__ == "__main__":
    sys.exit(main())
