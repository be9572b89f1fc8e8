// SPDX-License-Identifier: MIT
// The error classes of the toolkit layer: every failure is an exception carrying its exact text.
#pragma once

#include <stdexcept>
#include <string>

namespace veltrask {

/// Base of every error the program raises itself. what() is the exact UTF-8 text shown to the
/// user; className() is the name the report of unhandled errors records.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    virtual const char* className() const noexcept { return "Exception"; }
};

#define VELTRASK_ERROR_CLASS(Name, Base)                                                 \
    class Name : public Base {                                                          \
    public:                                                                             \
        using Base::Base;                                                               \
        const char* className() const noexcept override { return #Name; }             \
    }

/// Invalid or unsupported picture content, or an unknown picture file extension.
VELTRASK_ERROR_CLASS(EInvalidGraphic, Exception);
/// An operation the bitmap cannot perform (row index out of range, pixel format it cannot set).
VELTRASK_ERROR_CLASS(EInvalidGraphicOperation, Exception);
/// A picture of one kind cannot be turned into another (a metafile into a bitmap).
VELTRASK_ERROR_CLASS(EConvertError, Exception);
/// A picture whose pixels would pass the configured memory limit or overflow their byte count.
VELTRASK_ERROR_CLASS(EOutOfResources, Exception);
/// libjpeg reported an error; the text is "JPEG error #n".
VELTRASK_ERROR_CLASS(EJPEG, Exception);
/// A file that cannot be opened for reading.
VELTRASK_ERROR_CLASS(EFOpenError, Exception);
/// A file that cannot be created for writing.
VELTRASK_ERROR_CLASS(EFCreateError, Exception);
/// Reading from a file failed part-way.
VELTRASK_ERROR_CLASS(EReadError, Exception);
/// Writing to a file failed part-way.
VELTRASK_ERROR_CLASS(EWriteError, Exception);
/// A caller passed arguments that cannot work together (a bitmap rotated onto itself).
VELTRASK_ERROR_CLASS(EArgumentError, Exception);
/// Control points that cannot place a picture: too few, on one line or one spot, not numbers.
VELTRASK_ERROR_CLASS(EControlPointError, Exception);

#undef VELTRASK_ERROR_CLASS

} // namespace veltrask
