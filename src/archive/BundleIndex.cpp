/*
 * Builds the index of a ZIP package from the package itself or from a JSON document, writes it as
 * such a document and compares two indexes. build walks the central directory and minizip's entry
 * list in step, takes each entry's numbers from the header and hashes its data. parse works from
 * the outside in: the members' names, the package's size, then each entry against that size. Both
 * fill the same three fields, emptied on entry and left empty after a failure. Some helpers judge
 * by whether `error` is empty, so callers pass it in empty.
 */
#include "archive/BundleIndex.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <unordered_set>

#include <json/json.h>
#include <minizip/unzip.h>
#include <zlib.h>

#include "archive/FileSeqInStream.h"
#include "archive/SHA256.h"
#include "archive/ZipDirectory.h"
#include "archive/ZipEntryReader.h"

namespace {

using Entry = BundleIndex::Entry;
using Kind = BundleIndex::Kind;

constexpr std::uint32_t kStored = 0;
constexpr std::uint32_t kDeflated = 8;
constexpr std::uint16_t kEncryptedFlag = 1;
// The twelve permission bits: build masks a mode with this and parse takes it as the upper limit,
// so a built mode can be read back.
constexpr std::uint32_t kMaxMode = 07777;
constexpr std::uint64_t kMaxCrc = 0xFFFFFFFFu;
// Numbers a JSON reader anywhere holds exactly.
constexpr std::uint64_t kMaxNumber = 1ull << 53;
// The fixed part of a local header; the name and the extra field follow it. Each of those has a
// 16-bit length, at most 65535 bytes, so the data starts at most 131070 bytes after the fixed
// part.
constexpr std::uint64_t kLocalHeaderSize = 30;
constexpr std::uint64_t kMaxLocalHeaderTail = 2 * 0xFFFFull;
// Deflate's best: a 258-byte match in two bits.
constexpr std::uint64_t kMaxDeflateRatio = 1032;
// Held by both describe and consistent, so a link that build accepts is not too long for parse.
constexpr std::size_t kMaxLinkSize = 4096;
// An index nests four values deep (document, list, entry, member), so this leaves room and still
// stops deep nesting early.
constexpr int kDocumentDepth = 8;

// Tries the names kindName gives, so reading and writing share one spelling. `kind` keeps its
// value when no name matches.
bool kindFromName(const std::string& name, Kind& kind)
{
    for (const Kind candidate : {Kind::File, Kind::Directory, Kind::Link}) {
        if (name == BundleIndex::kindName(candidate)) {
            kind = candidate;
            return true;
        }
    }
    return false;
}

// The length is narrowed to zlib's uInt; consistent calls this only after it has held the text to
// kMaxLinkSize.
std::uint32_t crcOf(const std::string& data)
{
    return static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// ---- From the package -------------------------------------------------------

// What the central header says of an entry: its path, kind, mode, sizes and place.
bool describe(const ZipDirectory::CentralEntry& central, Entry& entry, std::string& error)
{
    // The Unix mode sits in the upper half of the external attributes: 0x81A40000 gives 0100644,
    // of which the mask below keeps 0644.
    const std::uint32_t unixMode = central.externalAttributes >> 16;
    // The link test comes first, so a link named "a/" keeps its slash and is refused by
    // isIndexPath instead of passing as a directory.
    const bool link = (unixMode & S_IFMT) == S_IFLNK;
    const bool directory = !link && !central.name.empty() && central.name.back() == '/';
    entry.path = directory ? central.name.substr(0, central.name.size() - 1) : central.name;
    entry.kind = link ? Kind::Link : directory ? Kind::Directory : Kind::File;
    entry.mode = unixMode & kMaxMode;
    entry.size = central.size;
    entry.compressedSize = central.compressedSize;
    entry.crc32 = central.crc;
    entry.method = central.method;
    entry.offset = central.localHeaderOffset;
    // The first test that fails names the error. A path refused here may hold a NUL, so the
    // message shows only what comes before it.
    if (!BundleIndex::isIndexPath(entry.path)) {
        error = "an entry's name cannot be indexed: " + central.name.substr(0, central.name.find('\0'));
    } else if ((central.flags & kEncryptedFlag) != 0) {
        error = "encrypted entry: " + central.name;
    } else if (central.method != kStored && central.method != kDeflated) {
        error = "entry compressed with method " + std::to_string(central.method) + ": " + central.name;
    } else if (central.zip64Missing) {
        error = "entry whose ZIP64 extra field lacks a value: " + central.name;
    } else if (link && central.size > kMaxLinkSize) {
        error = "link of " + std::to_string(central.size) + " bytes: " + central.name;
    } else if (directory && central.size != 0) {
        error = "directory entry with data: " + central.name;
    }
    // The verdict is read from `error`, so a text left in it by the caller would fail a good
    // entry.
    return error.empty();
}

// The entry's data lies between its local header and the central directory.
bool locateData(FileSeqInStream& in, std::uint64_t directoryStart, Entry& entry, std::string& error)
{
    // `dataOffset` is compared with the directory's start first, or the unsigned subtraction would
    // wrap. With the directory at 1000 and the data at 900, up to 100 compressed bytes fit.
    if (!ZipDirectory::localDataOffset(in, entry.offset, entry.dataOffset) || entry.dataOffset > directoryStart ||
        directoryStart - entry.dataOffset < entry.compressedSize) {
        error = "no local header with its data before the central directory: " + entry.path;
        return false;
    }
    return true;
}

// minizip reads the data: its own view of the current entry must be ours, or
// it would read another entry's bytes (as it does with ZIP64 sizes, which
// minizip 1.1 ignores on this system).
bool sameAsMinizip(unzFile archive, const ZipDirectory::CentralEntry& central, std::string& error)
{
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
        error = "could not read the entry: " + central.name;
        return false;
    }
    if (info.uncompressed_size != central.size || info.compressed_size != central.compressedSize ||
        info.crc != central.crc || info.size_filename != central.name.size()) {
        error = "entry whose sizes the ZIP reader cannot take (ZIP64 sizes): " + central.name;
        return false;
    }
    return true;
}

// Runs the entry's data through SHA-256 piece by piece, so a large file is not held whole here;
// only a link's text is kept as well. The reader must stand on this entry, which build sees to.
bool digestData(ZipEntryReader& reader, Entry& entry, std::string& error)
{
    SHA256 digest;
    std::string text;
    const bool link = entry.kind == Kind::Link;
    const ZipEntryReader::Sink sink = [&](const char* data, size_t size) {
        digest.update(data, size);
        if (link) {
            text.append(data, size);
        }
        return true;
    };
    std::ostringstream log;
    if (!reader.readCurrent(entry.size, entry.path, sink, log)) {
        error = log.str();
        while (!error.empty() && error.back() == '\n') {
            error.pop_back();
        }
        return false;
    }
    entry.sha256 = digest.final();
    entry.link = text;
    // The system takes a link's target as a C string, so an empty text or one with a NUL cannot
    // serve. consistent demands the same of a document.
    if (link && (text.empty() || text.find('\0') != std::string::npos)) {
        error = "link without a usable text: " + entry.path;
        return false;
    }
    // An empty digest means that hashing failed. `error` stays empty then, and build puts in its
    // own message.
    return !entry.sha256.empty();
}

// ---- From a document --------------------------------------------------------

// An object with exactly the `required` members, and of `optional` at most those.
bool hasMembers(const Json::Value& object, std::initializer_list<const char*> required,
                std::initializer_list<const char*> optional = {})
{
    // jsoncpp throws when a number or a text is asked for its members, so the type comes first.
    if (!object.isObject()) {
        return false;
    }
    for (const char* name : required) {
        if (!object.isMember(name)) {
            return false;
        }
    }
    // An unlisted member fails the whole object: one with "size", "sha256" and "note" is refused
    // where only the first two are listed.
    for (const std::string& name : object.getMemberNames()) {
        bool known = false;
        for (const auto& list : {required, optional}) {
            for (const char* allowed : list) {
                known = known || name == allowed;
            }
        }
        if (!known) {
            return false;
        }
    }
    return true;
}

// A whole number written as one: 1e3 and 1.0 are not, and neither is -0.
bool wholeNumber(const Json::Value& value, std::uint64_t maximum, std::uint64_t& number)
{
    // jsoncpp may hold a whole number as signed or unsigned, so both types count. A negative one
    // is refused before the cast could turn it into a huge value. `number` may be set even when
    // the result is false.
    if (value.type() == Json::uintValue) {
        number = value.asUInt64();
    } else if (value.type() == Json::intValue && value.asInt64() >= 0) {
        number = static_cast<std::uint64_t>(value.asInt64());
    } else {
        return false;
    }
    return number <= maximum;
}

// Only lower case is taken, so that equal digests are equal as plain text.
bool sha256Text(const Json::Value& value, std::string& text)
{
    if (!value.isString()) {
        return false;
    }
    text = value.asString();
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The limits keep the casts below and the later arithmetic exact: mode, CRC and method fit in 32
// bits, and no position or compressed size exceeds the package's size. A method from 1 to 7 passes
// here and is refused by consistent. On false the entry may be partly filled.
bool numbers(const Json::Value& object, std::uint64_t packageSize, Entry& entry)
{
    std::uint64_t mode = 0;
    std::uint64_t crc = 0;
    std::uint64_t method = 0;
    const bool typed = wholeNumber(object["size"], kMaxNumber, entry.size) &&
                       wholeNumber(object["mode"], kMaxMode, mode) && wholeNumber(object["crc32"], kMaxCrc, crc) &&
                       wholeNumber(object["offset"], packageSize, entry.offset) &&
                       wholeNumber(object["dataOffset"], packageSize, entry.dataOffset) &&
                       wholeNumber(object["compressedSize"], packageSize, entry.compressedSize) &&
                       wholeNumber(object["method"], kDeflated, method);
    entry.mode = static_cast<std::uint32_t>(mode);
    entry.crc32 = static_cast<std::uint32_t>(crc);
    entry.method = static_cast<std::uint32_t>(method);
    return typed;
}

// The values that must agree with each other and with the package's size.
bool consistent(const Entry& entry, std::uint64_t packageSize)
{
    // Relies on the limits set in numbers, which keep these sums and differences from wrapping. An
    // entry at offset 100 must have its data start between 130 and 131200, and the data must end
    // within the package.
    const bool placed = entry.dataOffset >= entry.offset + kLocalHeaderSize &&
                        entry.dataOffset - entry.offset - kLocalHeaderSize <= kMaxLocalHeaderTail &&
                        packageSize - entry.dataOffset >= entry.compressedSize;
    // Stored data has the same size on both sides. Ten deflated bytes can claim at most 10320
    // unpacked ones; the product stays below 2^64 because compressedSize is at most 2^53.
    const bool sized = entry.method == kStored ? entry.size == entry.compressedSize
                       : entry.method == kDeflated ? entry.size <= entry.compressedSize * kMaxDeflateRatio
                                                   : false;
    // A file's digests cannot be checked here, as the document does not hold its bytes. A
    // directory has no data and a link's text is its data, so their values can be worked out again
    // and compared.
    bool data = true;
    if (entry.kind == Kind::Directory) {
        data = entry.size == 0 && entry.crc32 == 0 && entry.sha256 == SHA256::of("");
    } else if (entry.kind == Kind::Link) {
        // The length is tested before the digests are computed, so an overlong text is not hashed.
        data = !entry.link.empty() && entry.link.size() <= kMaxLinkSize && entry.link.find('\0') == std::string::npos &&
               entry.size == entry.link.size() && entry.crc32 == crcOf(entry.link) &&
               entry.sha256 == SHA256::of(entry.link);
    }
    return placed && sized && data;
}

bool readEntry(const Json::Value& object, std::uint64_t packageSize, Entry& entry, std::string& error)
{
    static const std::initializer_list<const char*> required = {
        "path", "kind", "size", "mode", "sha256", "crc32", "offset", "dataOffset", "compressedSize", "method"};
    // The order matters: first that this is an object with the right members, then the type of
    // each value, then its range, and last how the values agree.
    if (!hasMembers(object, required, {"link"}) || !object["path"].isString() || !object["kind"].isString() ||
        !kindFromName(object["kind"].asString(), entry.kind)) {
        error = "members missing, unknown or mistyped";
        return false;
    }
    entry.path = object["path"].asString();
    if (!BundleIndex::isIndexPath(entry.path)) {
        error = "path is no plain relative path";
        return false;
    }
    // A const lookup gives a null value for an absent member. A file or directory with "link":
    // null is still refused, because isMember sees the member.
    const Json::Value& link = object["link"];
    const bool linkFits = entry.kind == Kind::Link ? link.isString() : link.isNull() && !object.isMember("link");
    if (!linkFits || !sha256Text(object["sha256"], entry.sha256) || !numbers(object, packageSize, entry)) {
        error = "a value is mistyped or out of range";
        return false;
    }
    entry.link = entry.kind == Kind::Link ? link.asString() : std::string();
    if (!consistent(entry, packageSize)) {
        error = "its values do not agree";
        return false;
    }
    return true;
}

// "link" is written for links alone, as readEntry refuses it elsewhere. jsoncpp keeps an object's
// members sorted by name, so the order of these assignments does not show in the text.
Json::Value entryValue(const Entry& entry)
{
    Json::Value value(Json::objectValue);
    value["path"] = entry.path;
    value["kind"] = BundleIndex::kindName(entry.kind);
    value["size"] = Json::UInt64(entry.size);
    value["mode"] = Json::UInt(entry.mode);
    if (entry.kind == Kind::Link) {
        value["link"] = entry.link;
    }
    value["sha256"] = entry.sha256;
    value["crc32"] = Json::UInt(entry.crc32);
    value["offset"] = Json::UInt64(entry.offset);
    value["dataOffset"] = Json::UInt64(entry.dataOffset);
    value["compressedSize"] = Json::UInt64(entry.compressedSize);
    value["method"] = Json::UInt(entry.method);
    return value;
}

// The first member in which two entries differ.
std::string differingField(const Entry& a, const Entry& b)
{
    // operator== and differenceFrom rest on this list: a new Entry field must be added here, or
    // they would take differing entries for equal. Earlier lines win, so entries that differ in
    // size and sha256 are reported as "size".
    const std::pair<const char*, bool> fields[] = {
        {"path", a.path == b.path},
        {"kind", a.kind == b.kind},
        {"size", a.size == b.size},
        {"mode", a.mode == b.mode},
        {"link", a.link == b.link},
        {"sha256", a.sha256 == b.sha256},
        {"crc32", a.crc32 == b.crc32},
        {"offset", a.offset == b.offset},
        {"dataOffset", a.dataOffset == b.dataOffset},
        {"compressedSize", a.compressedSize == b.compressedSize},
        {"method", a.method == b.method},
    };
    for (const auto& [name, same] : fields) {
        if (!same) {
            return name;
        }
    }
    return std::string();
}

} // namespace

bool BundleIndex::Entry::operator==(const Entry& other) const
{
    return differingField(*this, other).empty();
}

bool BundleIndex::isIndexPath(const std::string& path)
{
    // The length 2 keeps the NUL in the search set; without it the set would end after the
    // backslash.
    if (path.empty() || path.size() > kMaxPathSize || path.find_first_of(std::string("\\\0", 2)) != std::string::npos) {
        return false;
    }
    size_t start = 0;
    // The bound is `<=` so that the empty component after a final slash is seen: in "a/" the
    // second turn starts at 2, the path's size, and fails. A leading or doubled slash gives an
    // empty component too.
    while (start <= path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string component = path.substr(start, end - start);
        if (component.empty() || component == "." || component == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

void BundleIndex::clear()
{
    mPackageSize = 0;
    mPackageSha256.clear();
    mEntries.clear();
}

bool BundleIndex::build(const std::string& packagePath, std::string& error)
{
    clear();
    ZipDirectory directory;
    std::vector<ZipDirectory::CentralEntry> central;
    FileSeqInStream in;
    if (!in.open(packagePath) || !in.regularFileSize(mPackageSize) || !directory.read(packagePath, &central)) {
        error = packagePath + " is no ZIP archive";
        clear();
        return false;
    }
    // The headers read must match the declared count, and the limit is the one parse holds a
    // document to.
    if (!directory.headersFillDirectory() || central.size() != directory.declaredEntries() ||
        central.size() > kMaxEntries) {
        error = "the archive declares " + std::to_string(directory.declaredEntries()) + " entries and holds " +
                std::to_string(central.size());
        clear();
        return false;
    }
    // This reads the whole file. An empty result is judged only after the loop, so an entry's own
    // error is reported first.
    mPackageSha256 = SHA256::fromFile(packagePath);
    // An archive without entries is not opened with minizip; the loop does not run then, so the
    // null handle is not used for reading.
    const ZipArchiveHandle zip(central.empty() ? nullptr : unzOpen64(packagePath.c_str()));
    unz_global_info64 global;
    if (!central.empty() &&
        (!zip || unzGetGlobalInfo64(zip.get(), &global) != UNZ_OK || global.number_entry != central.size())) {
        error = "the ZIP reader cannot open " + packagePath;
        clear();
        return false;
    }
    ZipEntryReader reader(zip.get());
    std::unordered_set<std::string> paths;
    // unzOpen64 leaves the first entry current, so only later turns advance, and central[i] and
    // minizip's entry stay in step. The order of the chain counts: describe sets the offset that
    // locateData needs and the kind and size that digestData needs, and sameAsMinizip must agree
    // before the data is read.
    for (size_t i = 0; i < central.size(); ++i) {
        Entry entry;
        const bool read = (i == 0 || unzGoToNextFile(zip.get()) == UNZ_OK) && describe(central[i], entry, error) &&
                          locateData(in, directory.directoryStart(), entry, error) &&
                          sameAsMinizip(zip.get(), central[i], error) && digestData(reader, entry, error);
        // A file "lib" and a directory "lib/" both give the path "lib", so they count as the same
        // name.
        if (read && !paths.insert(entry.path).second) {
            error = "the archive names " + entry.path + " twice";
        }
        if (!read || !error.empty()) {
            // The message is still empty when minizip could not advance or the digest failed.
            error = error.empty() ? "could not read entry " + std::to_string(i) : error;
            clear();
            return false;
        }
        mEntries.push_back(std::move(entry));
    }
    if (mPackageSha256.empty()) {
        error = "could not read " + packagePath;
        clear();
        return false;
    }
    return true;
}

// Nothing is stored before the package's size, so failures up to the format check leave the index
// empty as it is; later ones have to clear what was filled in.
bool BundleIndex::parse(const std::string& text, std::string& error)
{
    clear();
    Json::Value document;
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    // Set after strictMode, which writes a stackLimit of its own. Strict reading also refuses a
    // member given twice, which hasMembers could not notice afterwards.
    builder["stackLimit"] = kDocumentDepth;
    std::string parseErrors;
    try {
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        if (!reader->parse(text.data(), text.data() + text.size(), &document, &parseErrors)) {
            error = "not JSON: " + parseErrors.substr(0, parseErrors.find('\n'));
            return false;
        }
    } catch (const std::exception& exception) {
        // jsoncpp throws past its nesting limit.
        error = std::string("not JSON: ") + exception.what();
        return false;
    }
    // Looked up only once it is known to be an object: jsoncpp throws otherwise.
    const Json::Value& root = document;
    std::uint64_t format = 0;
    if (!hasMembers(root, {"format", "package", "entries"}) || !wholeNumber(root["format"], kMaxNumber, format) ||
        format != kFormat) {
        error = "no index of format " + std::to_string(kFormat);
        return false;
    }
    const Json::Value& package = root["package"];
    // The size must be known before the entries are read, since their positions are checked
    // against it.
    if (!hasMembers(package, {"size", "sha256"}) || !wholeNumber(package["size"], kMaxNumber, mPackageSize) ||
        !sha256Text(package["sha256"], mPackageSha256)) {
        error = "the package's size or SHA-256 is missing or mistyped";
        clear();
        return false;
    }
    const Json::Value& entries = root["entries"];
    if (!entries.isArray() || entries.size() > kMaxEntries) {
        error = "the entries are no list of at most " + std::to_string(kMaxEntries);
        clear();
        return false;
    }
    std::unordered_set<std::string> paths;
    for (Json::ArrayIndex i = 0; i < entries.size(); ++i) {
        Entry entry;
        // A repeated path leaves `error` empty, which is what selects the message about a second
        // entry.
        if (!readEntry(entries[i], mPackageSize, entry, error) || !paths.insert(entry.path).second) {
            error = "entry " + std::to_string(i) + ": " + (error.empty() ? "a second " + entry.path : error);
            clear();
            return false;
        }
        mEntries.push_back(std::move(entry));
    }
    return true;
}

bool BundleIndex::readFile(const std::string& path, std::string& error)
{
    clear();
    std::ifstream in(path, std::ios::binary);
    struct stat info;
    if (!in || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "cannot read " + path;
        return false;
    }
    // Checked before the text is taken into memory; a file of exactly 536870912 bytes still
    // passes. An empty file passes too and is refused by parse.
    if (static_cast<std::uint64_t>(info.st_size) > kMaxDocumentSize) {
        error = path + " is larger than " + std::to_string(kMaxDocumentSize) + " bytes";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        error = "cannot read " + path;
        return false;
    }
    return parse(text.str(), error);
}

std::string BundleIndex::serialise() const
{
    Json::Value document(Json::objectValue);
    document["format"] = Json::UInt64(kFormat);
    document["package"]["size"] = Json::UInt64(mPackageSize);
    document["package"]["sha256"] = mPackageSha256;
    // Made a list even when there are no entries: left unset it would be written as null, which
    // parse refuses.
    Json::Value& entries = document["entries"] = Json::Value(Json::arrayValue);
    for (const Entry& entry : mEntries) {
        entries.append(entryValue(entry));
    }
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    // Names and link texts as the package holds them, byte for byte: escaping
    // would turn bytes that are no UTF-8 into other text that reads back otherwise.
    writer["emitUTF8"] = true;
    return Json::writeString(writer, document) + "\n";
}

// Entries are compared by position, not by path: a, b against a, x, b gives "b: path". The counts
// come last, so they are reported only when one list begins with the whole of the other, as in "1
// entries, not 2".
std::string BundleIndex::differenceFrom(const BundleIndex& other) const
{
    if (mPackageSize != other.mPackageSize) {
        return "package size";
    }
    if (mPackageSha256 != other.mPackageSha256) {
        return "package sha256";
    }
    for (size_t i = 0; i < mEntries.size() && i < other.mEntries.size(); ++i) {
        const std::string field = differingField(mEntries[i], other.mEntries[i]);
        if (!field.empty()) {
            return mEntries[i].path + ": " + field;
        }
    }
    if (mEntries.size() != other.mEntries.size()) {
        return std::to_string(mEntries.size()) + " entries, not " + std::to_string(other.mEntries.size());
    }
    return std::string();
}

// These names are part of the document format, so changing one makes existing documents
// unreadable.
const char* BundleIndex::kindName(Kind kind)
{
    switch (kind) {
    case Kind::Directory:
        return "directory";
    case Kind::Link:
        return "link";
    case Kind::File:
        break;
    }
    return "file";
}
