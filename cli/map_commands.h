// SPDX-License-Identifier: MIT
// The map commands of veltrask-cli: info, convert and rotate, over the images core.
#pragma once

#include "cli/invocation.h"
#include "images/file_formats.h"

#include <string>

namespace veltrask::cli {

/// info FILE...: describes each picture on `out`, a line or a few each.
int runInfo(const Invocation& call);

/// convert INPUT OUTPUT: the picture and its position written in the output's format.
int runConvert(const Invocation& call);

/// rotate: one picture into OUTPUT, or a batch (--out-dir with files, or --angles) into a
/// folder, by --angle, by each line's angle, or by the angle that straightens each (--deskew);
/// a batch does only its --part.
int runRotate(const Invocation& call);

/// The type an output's extension names; throws UsageError "cannot write 'NAME': ..." when it
/// names none that can be written.
images::ImageFileType outputType(const std::string& path);

/// --cog writes TIFF only: throws UsageError "--cog writes Cloud Optimized GeoTIFF: ..." when
/// `options` ask for it and `type` is another.
void requireCogTiff(const Options& options, images::ImageFileType type);

} // namespace veltrask::cli
