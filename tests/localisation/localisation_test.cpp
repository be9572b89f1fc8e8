// SPDX-License-Identifier: MIT
// The start-up localisation: which stock texts turn Polish, and that later errors speak it.
#include "images/codecs/bmp.h"
#include "images/picture.h"
#include "localisation/localise.h"
#include "platform/core/errors.h"
#include "platform/core/stock_texts.h"

#include <gtest/gtest.h>

#include <string_view>

namespace veltrask::localisation {
namespace {

using platform::LoadResString;

TEST(Localisation, ImageErrorsTurnPolishAndOthersStayEnglish)
{
    // The BM signature followed by nothing usable, which the test expects decodeBmp to reject with
    // its invalid-bitmap error.
    const std::vector<std::uint8_t> garbage = {'B', 'M', 0, 0};
    // Raises the error again on each call, so the same failure can be read before and after
    // localising.
    const auto bmpError = [&] {
        try {
            images::decodeBmp(garbage);
        } catch (const Exception& error) {
            return std::string(error.what());
        }
        // A decode that returns normally matches neither expected message, so both checks fail.
        return std::string("(no error)");
    };
    EXPECT_EQ(bmpError(), "Bitmap image is not valid");
    // English must be checked first, because after this call errors raised later carry the Polish
    // text.
    LocaliseStockTexts();
    EXPECT_EQ(bmpError(), "Obraz bitmapy nie jest poprawny");

    struct Case {
        std::string_view name;
        // A reference to the stock entry, so LoadResString reads the localised value at check
        // time.
        const platform::TResStringRec& entry;
        std::string_view want;
    };
    // Includes texts expected to stay English, with their format placeholders unchanged.
    const Case kCases[] = {
        {"warning caption", platform::SMsgDlgWarning, "Ostrzeżenie"},
        {"OK gains its accelerator", platform::SMsgDlgOK, "&OK"},
        {"yes and yes-to-all share T", platform::SMsgDlgYesToAll, "&Tak wszyst."},
        {"retry marks r", platform::SMsgDlgRetry, "Powtó&rz"},
        {"invalid image", platform::SInvalidImage, "Niepoprawny obraz"},
        {"file creation stays English", platform::SFCreateErrorEx, "Cannot create file \"%s\". %s"},
        {"unknown extension stays English", platform::SUnknownExtension, "Unknown picture file extension (.%s)"},
        {"JPEG errors stay English", platform::SJPEGError, "JPEG error #%d"},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(LoadResString(c.entry), c.want) << c.name;
    }
}

} // namespace
} // namespace veltrask::localisation
