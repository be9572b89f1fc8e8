// SPDX-License-Identifier: MIT
// RowsReady: how a writer learns which rows of a picture that is still being made are final.
#pragma once

#include <cstdint>

namespace veltrask::images {

/// Handed to a writer together with a bitmap whose size, format and palette are set but whose
/// rows are still being filled, so that writing starts on the first finished rows.
class RowsReady {
public:
    virtual ~RowsReady() = default;
    /// Returns once rows [first, last) (row 0 at the top) hold their final bytes; the calling
    /// thread may be put to work on the picture meanwhile. Safe to call from several threads.
    /// Throws what making the rows threw.
    virtual void waitForRows(std::int32_t first, std::int32_t last) const = 0;
    /// Tells that rows [first, last) will not be read again. A writer reports its rows in the
    /// order it reads them; a picture made only to be written can then give their memory back
    /// and keep its making only a little ahead of the writing.
    virtual void rowsDone(std::int32_t /*first*/, std::int32_t /*last*/) const {}
};

} // namespace veltrask::images
