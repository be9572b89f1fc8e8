// SPDX-License-Identifier: MIT
// Coordinate reference systems through the field's own libraries: libgeotiff reads the keys, PROJ defines the system.
#include "images/map/crs.h"

#include "images/map/crs_text.h"

#include <geo_normalize.h>
#include <geo_simpletags.h>
#include <geo_tiffp.h> // TIFFMethod, which the in-memory tags interface fills
#include <geotiff.h>
#include <geovalues.h>
#include <proj.h>
#include <proj_experimental.h> // proj_alter_name, proj_crs_alter_geodetic_crs

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <list>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace veltrask::images {
namespace {

// The GeoTIFF keys this file reads or writes (GeoTIFF 1.0, section 6), beside the raster type
// key and the tags of images/codecs/geo_keys.h.
constexpr std::uint16_t kModelTypeKey = 1024;
constexpr std::uint16_t kCitationKey = 1026;
constexpr std::uint16_t kGeographicTypeKey = 2048;
constexpr std::uint16_t kGeographicCitationKey = 2049;
constexpr std::uint16_t kProjectedTypeKey = 3072;
constexpr std::uint16_t kProjectedCitationKey = 3073;
constexpr std::uint16_t kModelProjected = 1;
constexpr std::uint16_t kModelGeographic = 2;
constexpr std::uint16_t kUserDefined = 32767;
/// A citation is a name; this keeps its length well inside a key's 16-bit count.
constexpr std::size_t kLongestCitation = 1024;

/// One PROJ context for one conversion, so that conversions on several threads never share
/// one, and whatever PROJ would say goes into a text of ours instead of onto stderr. PROJ reaches
/// no network from it, whatever the user's environment (PROJ_NETWORK) or PROJ's settings say:
/// what a system is, is read from PROJ's own database only.
class ProjSession {
public:
    ProjSession() : m_context(proj_context_create())
    {
        if (m_context != nullptr) {
            proj_log_func(m_context, this, &ProjSession::log);
            proj_log_level(m_context, PJ_LOG_ERROR);
            proj_context_set_enable_network(m_context, 0);
            proj_context_use_proj4_init_rules(m_context, 0);
        }
    }
    ~ProjSession()
    {
        if (m_context != nullptr) {
            proj_context_destroy(m_context);
        }
    }
    ProjSession(const ProjSession&) = delete;
    ProjSession& operator=(const ProjSession&) = delete;

    PJ_CONTEXT* context() const { return m_context; }

    /// What PROJ last complained of, or `fallback` when it said nothing. PROJ may quote the
    /// text it read, which is not ours: its controls are not passed on.
    std::string complaint(std::string fallback) const
    {
        if (!m_messages.empty()) {
            return printableExcerpt(m_messages, 300);
        }
        const int error = m_context != nullptr ? proj_context_errno(m_context) : 0;
        const char* text = error != 0 ? proj_context_errno_string(m_context, error) : nullptr;
        return text != nullptr ? fallback + ": " + text : fallback;
    }

private:
    // Called from inside PROJ: nothing may be thrown back through it.
    static void log(void* self, int /*level*/, const char* message) noexcept
    {
        try {
            std::string& messages = static_cast<ProjSession*>(self)->m_messages;
            if (message != nullptr) {
                messages = message;
            }
        } catch (...) {
        }
    }

    PJ_CONTEXT* m_context;
    std::string m_messages;
};

struct PjDeleter {
    void operator()(PJ* object) const { proj_destroy(object); }
};
using PjPointer = std::unique_ptr<PJ, PjDeleter>;

/// The EPSG code that names `crs`: its own identifier, else the one EPSG system PROJ finds
/// identical to it, else the one PROJ finds close under the very name `crs` has. ESRI WKT
/// carries names, not codes, and PROJ reads ESRI's names as the EPSG names they stand for, even
/// where ESRI's definition differs in a detail from EPSG's (ESRI's Poland CS92 keeps the older
/// name of its datum). Nothing when there is none or more than one.
std::optional<int> epsgCodeOf(const ProjSession& session, const PJ* crs)
{
    const auto parse = [](const char* text) -> std::optional<int> {
        int value = 0;
        const std::string_view digits(text != nullptr ? text : "");
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error != std::errc() || end != digits.data() + digits.size() || value <= 0) {
            return std::nullopt;
        }
        return value;
    };
    const char* authority = proj_get_id_auth_name(crs, 0);
    if (authority != nullptr && std::string_view(authority) == "EPSG") {
        return parse(proj_get_id_code(crs, 0));
    }
    int* confidence = nullptr;
    PJ_OBJ_LIST* candidates = proj_identify(session.context(), crs, "EPSG", nullptr, &confidence);
    if (candidates == nullptr) {
        return std::nullopt;
    }
    const char* ownName = proj_get_name(crs);
    std::optional<int> identical;
    std::optional<int> sameName;
    int identicalCount = 0;
    int sameNameCount = 0;
    const int count = proj_list_get_count(candidates);
    for (int i = 0; i < count; ++i) {
        const PjPointer candidate(proj_list_get(session.context(), candidates, i));
        if (candidate == nullptr) {
            continue;
        }
        const std::optional<int> code = parse(proj_get_id_code(candidate.get(), 0));
        const char* name = proj_get_name(candidate.get());
        if (confidence[i] == 100) {
            identical = code;
            ++identicalCount;
        } else if (confidence[i] >= 50 && ownName != nullptr && name != nullptr && std::string_view(ownName) == name) {
            sameName = code;
            ++sameNameCount;
        }
    }
    proj_int_list_destroy(confidence);
    proj_list_destroy(candidates);
    if (identicalCount > 0) {
        return identicalCount == 1 ? identical : std::nullopt;
    }
    return sameNameCount == 1 ? sameName : std::nullopt;
}

PjPointer epsgSystem(const ProjSession& session, int code)
{
    const std::string text = std::to_string(code);
    return PjPointer(proj_create_from_database(session.context(), "EPSG", text.c_str(), PJ_CATEGORY_CRS, 0, nullptr));
}

/// The system a projection file's text defines, as PROJ reads it once the text has passed the
/// checks of screenCrsText: an authority code is one look-up in PROJ's database (never a search
/// by name), and a PROJ string is read as a system, not as a conversion.
PjPointer systemOfText(const ProjSession& session, std::string_view text, std::string& problem)
{
    if (session.context() == nullptr) {
        problem = "PROJ cannot start";
        return nullptr;
    }
    const std::optional<CrsDefinition> definition = screenCrsText(text, problem);
    if (!definition) {
        return {};
    }
    PjPointer system;
    if (definition->form == CrsTextForm::AuthorityCode) {
        const auto fromDatabase = [&](const std::string& code) {
            return PjPointer(proj_create_from_database(session.context(), definition->authority.c_str(), code.c_str(),
                                                       PJ_CATEGORY_CRS, 0, nullptr));
        };
        system = fromDatabase(definition->code);
        if (system != nullptr && !definition->verticalCode.empty()) {
            const PjPointer vertical = fromDatabase(definition->verticalCode);
            const std::string name = std::string(proj_get_name(system.get()) ? proj_get_name(system.get()) : "") +
                                     " + " + (vertical && proj_get_name(vertical.get()) ? proj_get_name(vertical.get()) : "");
            system = vertical == nullptr ? nullptr
                                         : PjPointer(proj_create_compound_crs(session.context(), name.c_str(),
                                                                              system.get(), vertical.get()));
        }
        if (system == nullptr) {
            problem = "PROJ has no system " + printableExcerpt(definition->text);
            return {};
        }
    } else {
        system = PjPointer(proj_create(session.context(), definition->text.c_str()));
    }
    if (system == nullptr) {
        problem = session.complaint("PROJ cannot read it");
        return {};
    }
    if (proj_is_crs(system.get()) == 0) {
        problem = "it defines no coordinate reference system";
        return {};
    }
    return system;
}

/// `crs` in the texts of the side-cars, or nothing with the reason.
std::optional<CrsTexts> textsOf(const ProjSession& session, const PJ* crs, std::string& problem)
{
    const char* const singleLine[] = {"MULTILINE=NO", nullptr};
    CrsTexts texts;
    const char* name = proj_get_name(crs);
    texts.name = name != nullptr ? name : "";
    const char* gdal = proj_as_wkt(session.context(), crs, PJ_WKT1_GDAL, singleLine);
    if (gdal == nullptr) {
        // Some systems (dynamic datums, for one) have no WKT 1 form; GDAL reads WKT 2 as well.
        gdal = proj_as_wkt(session.context(), crs, PJ_WKT2_2019, singleLine);
    }
    if (gdal == nullptr) {
        problem = session.complaint("PROJ cannot write it as WKT");
        return std::nullopt;
    }
    texts.gdalWkt = gdal;
    const char* esri = proj_as_wkt(session.context(), crs, PJ_WKT1_ESRI, singleLine);
    texts.esriWkt = esri != nullptr ? esri : texts.gdalWkt;
    return texts;
}

// --- Reading the keys ---------------------------------------------------------------------------

std::optional<GeoKeyEntry> findKey(const GeoKeyDirectory& keys, std::uint16_t id)
{
    return findGeoKey(keys.directory, id);
}

/// The ASCII value of a key, without the '|' that ends it; empty when there is none.
std::string asciiKey(const GeoKeyDirectory& keys, std::uint16_t id)
{
    const std::optional<GeoKeyEntry> entry = findKey(keys, id);
    if (!entry || entry->location != kGeoAsciiParamsTag || entry->value >= keys.asciiParams.size()) {
        return {};
    }
    std::string text = keys.asciiParams.substr(entry->value, entry->count);
    while (!text.empty() && (text.back() == '|' || text.back() == '\0' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

/// A short value stored in the directory itself, or nothing.
std::optional<std::uint16_t> shortKey(const GeoKeyDirectory& keys, std::uint16_t id)
{
    const std::optional<GeoKeyEntry> entry = findKey(keys, id);
    if (!entry || entry->location != 0 || entry->count != 1) {
        return std::nullopt;
    }
    return entry->value;
}

/// The citation the keys give their system, or empty.
std::string citationOf(const GeoKeyDirectory& keys)
{
    for (const std::uint16_t key : {kCitationKey, kProjectedCitationKey, kGeographicCitationKey}) {
        std::string citation = asciiKey(keys, key);
        if (!citation.empty()) {
            return citation;
        }
    }
    return {};
}

/// Lets libgeotiff's messages become a text of ours; called from inside libgeotiff.
void geotiffError(GTIF* gtif, int /*level*/, const char* format, ...) noexcept
{
    auto* messages = static_cast<std::string*>(GTIFGetUserData(gtif));
    if (messages == nullptr || format == nullptr) {
        return;
    }
    std::va_list arguments;
    va_start(arguments, format);
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    try {
        *messages = text;
    } catch (...) {
    }
}

/// The system that the keys define, read by libgeotiff into its normalised definition: an
/// EPSG-coded system is taken from PROJ's database as it stands; any other goes through the
/// PROJ string libgeotiff writes for the definition, and keeps the keys' citation as its name.
PjPointer systemOfKeys(const ProjSession& session, const GeoKeyDirectory& keys, std::string& problem)
{
    if (session.context() == nullptr) {
        problem = "PROJ cannot start";
        return nullptr;
    }
    if (keys.directory.size() < 4) {
        problem = "the GeoTIFF keys are incomplete";
        return {};
    }
    std::unique_ptr<ST_TIFF, void (*)(ST_TIFF*)> tags(ST_Create(), &ST_Destroy);
    std::vector<std::uint16_t> directory = keys.directory;
    std::vector<double> doubles = keys.doubleParams;
    std::string ascii = keys.asciiParams;
    ST_SetKey(tags.get(), kGeoKeyDirectoryTag, static_cast<int>(directory.size()), STT_SHORT, directory.data());
    if (!doubles.empty()) {
        ST_SetKey(tags.get(), kGeoDoubleParamsTag, static_cast<int>(doubles.size()), STT_DOUBLE, doubles.data());
    }
    if (!ascii.empty()) {
        ST_SetKey(tags.get(), kGeoAsciiParamsTag, static_cast<int>(ascii.size() + 1), STT_ASCII, ascii.data());
    }
    std::string messages;
    TIFFMethod methods{};
    GTIFSetSimpleTagsMethods(&methods);
    std::unique_ptr<GTIF, void (*)(GTIF*)> gtif(
        GTIFNewWithMethodsEx(tags.get(), &methods, &geotiffError, &messages), &GTIFFree);
    if (gtif == nullptr) {
        problem = messages.empty() ? "libgeotiff cannot read the GeoTIFF keys" : messages;
        return {};
    }
    GTIFAttachPROJContext(gtif.get(), session.context());
    std::unique_ptr<GTIFDefn, void (*)(GTIFDefn*)> definition(GTIFAllocDefn(), &GTIFFreeDefn);
    if (definition == nullptr || GTIFGetDefn(gtif.get(), definition.get()) == 0) {
        problem = messages.empty() ? "the GeoTIFF keys define no coordinate reference system" : messages;
        return {};
    }
    const int model = definition->Model;
    const int projected = definition->PCS;
    const int geographic = definition->GCS;
    const int code = model == kModelProjected ? projected : model == kModelGeographic ? geographic : 0;
    if (code > 0 && code != kUserDefined) {
        PjPointer system = epsgSystem(session, code);
        if (system == nullptr) {
            problem = session.complaint("PROJ has no EPSG:" + std::to_string(code));
            return {};
        }
        // A code of another kind (a vertical system given as the projected one) names no system
        // the picture's grid can lie in.
        const PJ_TYPE type = proj_get_type(system.get());
        const bool fits = model == kModelProjected
                              ? type == PJ_TYPE_PROJECTED_CRS
                              : type == PJ_TYPE_GEOGRAPHIC_2D_CRS || type == PJ_TYPE_GEOGRAPHIC_3D_CRS;
        if (!fits) {
            problem = "EPSG:" + std::to_string(code) + " is not a " +
                      (model == kModelProjected ? "projected" : "geographic") + " system";
            return {};
        }
        return system;
    }
    if (model != kModelProjected && model != kModelGeographic) {
        problem = "the GeoTIFF keys define neither a projected nor a geographic system";
        return {};
    }
    char* proj4 = GTIFGetProj4Defn(definition.get());
    std::string definitionText = proj4 != nullptr ? proj4 : "";
    GTIFFreeMemory(proj4);
    if (definitionText.find("+proj=") == std::string::npos) {
        problem = messages.empty() ? "libgeotiff cannot express the GeoTIFF keys' system" : messages;
        return {};
    }
    definitionText += " +type=crs";
    PjPointer system(proj_create(session.context(), definitionText.c_str()));
    if (system == nullptr) {
        problem = session.complaint("PROJ cannot read \"" + definitionText + "\"");
        return {};
    }
    // libgeotiff's PROJ string holds the datum as an ellipsoid and shifts only; where the keys
    // name the geographic system by its code, that system, with its datum's name, is the base.
    if (model == kModelProjected && geographic > 0 && geographic != kUserDefined) {
        if (proj_get_type(system.get()) == PJ_TYPE_BOUND_CRS) {
            if (PjPointer source{proj_get_source_crs(session.context(), system.get())}) {
                system = std::move(source);
            }
        }
        if (const PjPointer base = epsgSystem(session, geographic)) {
            if (PjPointer rebased{proj_crs_alter_geodetic_crs(session.context(), system.get(), base.get())}) {
                system = std::move(rebased);
            }
        }
    }
    const std::string citation = citationOf(keys);
    if (citation.empty()) {
        return system;
    }
    PjPointer named(proj_alter_name(session.context(), system.get(), citation.c_str()));
    return named != nullptr ? std::move(named) : std::move(system);
}

/// A value of a conversion, or the reason there is none.
template <typename Value>
struct Outcome {
    std::optional<Value> value;
    std::string problem;

    std::optional<Value> take(std::string& reason)
    {
        if (!value) {
            reason = problem;
        }
        return std::move(value);
    }
};

/// The last few conversions and what they gave. A job asks about one map's system several times
/// (to read its keys, to write its side-cars), and a batch about the one projection file its
/// maps share; PROJ's work is done once for each.
template <typename Key, typename Value>
class RecentResults {
public:
    template <typename Make>
    Value find(const Key& key, Make make)
    {
        {
            const std::lock_guard lock(m_mutex);
            for (const auto& [kept, value] : m_kept) {
                if (kept == key) {
                    return value;
                }
            }
        }
        // Made outside the lock, so that threads converting other systems do not wait.
        Value value = make();
        const std::lock_guard lock(m_mutex);
        m_kept.emplace_front(key, value);
        if (m_kept.size() > kKept) {
            m_kept.pop_back();
        }
        return value;
    }

private:
    static constexpr std::size_t kKept = 8;
    std::mutex m_mutex;
    std::list<std::pair<Key, Value>> m_kept;
};

/// What a projection file's text gives: its system's texts, and the keys that name it.
struct TextResolution {
    Outcome<CrsTexts> texts;
    Outcome<GeoKeyDirectory> keys;
};

/// The keys that name `system` by its EPSG code, or nothing with the reason.
Outcome<GeoKeyDirectory> keysNaming(const ProjSession& session, PjPointer system, std::optional<int> code)
{
    Outcome<GeoKeyDirectory> outcome;
    // WKT 1 with TOWGS84 reads as a bound system; the keys name the system it is bound to.
    if (proj_get_type(system.get()) == PJ_TYPE_BOUND_CRS) {
        if (PjPointer base{proj_get_source_crs(session.context(), system.get())}) {
            system = std::move(base);
            code = epsgCodeOf(session, system.get());
        }
    }
    const PJ_TYPE type = proj_get_type(system.get());
    if (type != PJ_TYPE_PROJECTED_CRS && type != PJ_TYPE_GEOGRAPHIC_2D_CRS) {
        outcome.problem = "it is neither a projected nor a two-dimensional geographic system";
        return outcome;
    }
    if (!code || *code >= kUserDefined) {
        outcome.problem = "PROJ finds no EPSG code for it";
        return outcome;
    }
    const char* name = proj_get_name(system.get());
    std::string citation = name != nullptr ? name : "";
    // '|' ends a text among the ASCII parameters, so it cannot stand inside one.
    citation.resize(std::min<std::size_t>(citation.size(), kLongestCitation));
    for (char& c : citation) {
        if (c == '|' || static_cast<unsigned char>(c) >= 0x80 || c < ' ') {
            c = ' ';
        }
    }
    const bool projected = type == PJ_TYPE_PROJECTED_CRS;
    GeoKeyDirectory keys;
    keys.asciiParams = citation + '|';
    // Version 1.1.0, four keys, in ascending order as the directory requires.
    keys.directory = {1, 1, 0, 4,
                      kModelTypeKey, 0, 1, projected ? kModelProjected : kModelGeographic,
                      kRasterTypeGeoKey, 0, 1, kRasterPixelIsArea,
                      kCitationKey, kGeoAsciiParamsTag, static_cast<std::uint16_t>(keys.asciiParams.size()), 0,
                      projected ? kProjectedTypeKey : kGeographicTypeKey, 0, 1, static_cast<std::uint16_t>(*code)};
    outcome.value = std::move(keys);
    return outcome;
}

/// A projection file's text read once: the system PROJ makes of it, identified by its EPSG code
/// once, for both the side-cars' texts and the keys.
TextResolution resolvedText(std::string_view text)
{
    static RecentResults<std::string, TextResolution> s_recent;
    return s_recent.find(std::string(text), [&] {
        TextResolution resolution;
        const ProjSession session;
        PjPointer system = systemOfText(session, text, resolution.texts.problem);
        if (system == nullptr) {
            resolution.keys.problem = resolution.texts.problem;
            return resolution;
        }
        const std::optional<int> code = epsgCodeOf(session, system.get());
        // A system with an EPSG code is given as the code defines it, so that GDAL names the
        // code however the file spelt it.
        PjPointer coded = code ? epsgSystem(session, *code) : nullptr;
        resolution.texts.value = textsOf(session, coded ? coded.get() : system.get(), resolution.texts.problem);
        resolution.keys = keysNaming(session, std::move(system), code);
        return resolution;
    });
}

} // namespace

bool geoKeysDefineASystem(const GeoKeyDirectory& keys)
{
    return findKey(keys, kModelTypeKey) || findKey(keys, kProjectedTypeKey) || findKey(keys, kGeographicTypeKey);
}

std::string geoKeysCitation(const GeoKeyDirectory& keys)
{
    // The citation comes from the file, for messages: none of its controls reach a terminal.
    if (std::string citation = citationOf(keys); !citation.empty()) {
        return printableExcerpt(citation, 200);
    }
    for (const std::uint16_t key : {kProjectedTypeKey, kGeographicTypeKey}) {
        const std::optional<std::uint16_t> code = shortKey(keys, key);
        if (code && *code != 0 && *code != kUserDefined) {
            return "EPSG:" + std::to_string(*code);
        }
    }
    return "a user-defined system";
}

std::optional<CrsTexts> crsOfGeoKeys(const GeoKeyDirectory& keys, std::string& problem)
{
    static RecentResults<GeoKeyDirectory, Outcome<CrsTexts>> s_recent;
    Outcome<CrsTexts> outcome = s_recent.find(keys, [&] {
        Outcome<CrsTexts> made;
        if (std::string damage = geoKeyDirectoryProblem(keys); !damage.empty()) {
            made.problem = "the GeoTIFF key directory is damaged: " + damage;
            return made;
        }
        const ProjSession session;
        if (const PjPointer system = systemOfKeys(session, keys, made.problem)) {
            made.value = textsOf(session, system.get(), made.problem);
        }
        return made;
    });
    return outcome.take(problem);
}

std::optional<CrsTexts> crsOfText(std::string_view text, std::string& problem)
{
    return resolvedText(text).texts.take(problem);
}

std::optional<GeoKeyDirectory> geoKeysOfText(std::string_view text, std::string& problem)
{
    return resolvedText(text).keys.take(problem);
}

} // namespace veltrask::images
