/*
 * Checks that a BundleIndex built from a ZIP describes its entries exactly as Python's zipfile
 * does, and that its JSON document is read back unchanged or refused. The archive tests make a ZIP
 * with an outside tool and pass it to expectIndexOf, which compares both views and then takes the
 * index through serialise and parse. The document tests start from one small valid index, change
 * its JSON value or its text, and parse the result. Both groups work in the fixture's mDir and
 * need Python, zip and sha256sum to run.
 */
#include "archive/BundleIndex.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <json/json.h>

#include "support/FixtureTools.h"
#include "support/TempDir.h"

namespace {

// Python's zipfile view of every entry, one line each, as describe() below
// writes ours: the offsets from zipfile's header_offset and the local header's
// own name and extra lengths.
const char* const kPythonView = R"(
import hashlib, stat, struct, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
f = open(sys.argv[1], 'rb')
out = open(sys.argv[2], 'w')
for i in z.infolist():
    f.seek(i.header_offset)
    n, e = struct.unpack('<HH', f.read(30)[26:30])
    data = z.read(i)
    mode = i.external_attr >> 16
    link = stat.S_ISLNK(mode)
    directory = not link and i.filename.endswith('/')
    kind = 'link' if link else 'directory' if directory else 'file'
    path = i.filename[:-1] if directory else i.filename
    out.write('%s %s %d %o %s %d %d %d %d %d %s\n' % (path, kind, i.file_size, mode & 0o7777,
              hashlib.sha256(data).hexdigest(), i.CRC, i.header_offset, i.header_offset + 30 + n + e,
              i.compress_size, i.compress_type, data.decode() if link else '-'))
)";

// Two entries with a ZIP64 extra field in their local header (one stored, one
// deflated), so their data starts 20 bytes later than the central header
// alone suggests.
const char* const kZip64Script = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for name, method in (('big/stored', zipfile.ZIP_STORED), ('big/deflated', zipfile.ZIP_DEFLATED)):
        info = zipfile.ZipInfo(name)
        info.compress_type = method
        info.external_attr = 0o755 << 16
        with z.open(info, 'w', force_zip64=True) as w:
            w.write(b'zip64 data ' * 500)
    z.writestr('plain', 'after them')
)";

// Writes one line of eleven fields for each entry, in the order and format of kPythonView, so that
// equal views are equal strings. A change to one side needs the same change on the other. An entry
// that is no link ends in "-".
std::string describe(const BundleIndex& index)
{
    // Picked by the number of the entry's Kind, so the words must stand in the order of that
    // enum's values.
    static const char* const kinds[] = {"file", "directory", "link"};
    std::ostringstream out;
    // std::oct stays on the stream until std::dec, so both are needed: a mode of 0755 must print
    // as 755, as Python's %o does, and the CRC after it in decimal.
    for (const BundleIndex::Entry& entry : index.entries()) {
        out << entry.path << ' ' << kinds[static_cast<int>(entry.kind)] << ' ' << entry.size << ' ' << std::oct
            << entry.mode << std::dec << ' ' << entry.sha256 << ' ' << entry.crc32 << ' ' << entry.offset << ' '
            << entry.dataOffset << ' ' << entry.compressedSize << ' ' << entry.method << ' '
            << (entry.kind == BundleIndex::Kind::Link ? entry.link : "-") << '\n';
    }
    return out.str();
}

class BundleIndexTest : public ::testing::Test {
protected:
    // The script writes its view to a file beside the archive, which keeps the lines apart from
    // what the tool prints; that output serves only as the failure message.
    std::string pythonView(const std::string& archive)
    {
        const std::string viewPath = archive + ".view";
        const ToolResult view = FixtureTools::python(std::string(kPythonView), {archive, viewPath});
        EXPECT_TRUE(view.ok()) << view.output;
        return TempDir::read(viewPath);
    }
    // Builds the index of `archive` and checks it against Python's view, the
    // package's size and digest, and a round trip through its document.
    void expectIndexOf(const std::string& archive, size_t entries)
    {
        BundleIndex index;
        std::string error;
        // A failed ASSERT leaves only this helper: the checks below never see an index that was
        // not built, but the calling test goes on.
        ASSERT_TRUE(index.build(archive, error)) << archive << ": " << error;
        EXPECT_EQ(index.entries().size(), entries);
        EXPECT_EQ(describe(index), pythonView(archive));
        EXPECT_EQ(index.packageSize(), TempDir::read(archive).size());
        const ToolResult sha = FixtureTools::run({"sha256sum", archive});
        // sha256sum prints 64 hex digits and then the file name, so the first 64 characters are
        // the digest.
        EXPECT_EQ(sha.output.substr(0, 64), index.packageSha256());

        // An empty difference shows that parse restored the index. Comparing the two texts also
        // shows that serialise writes the same for an index read from a document as for one built
        // from an archive.
        BundleIndex read;
        ASSERT_TRUE(read.parse(index.serialise(), error)) << error;
        EXPECT_EQ(read.differenceFrom(index), "");
        EXPECT_EQ(read.serialise(), index.serialise());
    }

    TempDir mDir;
};

TEST_F(BundleIndexTest, PythonZipfileStoredDeflatedAndWithDataDescriptors)
{
    // The deflated empty file has size 0 but a compressed size above 0, since even an empty
    // deflate stream takes some bytes. The directory's name ends in a slash in the ZIP and loses
    // it in the index.
    const std::vector<ZipFixtureEntry> entries = {
        {"Contents/", "", ZipFixtureEntry::Stored},
        {"Contents/MacOS/launcher", FixtureTools::sampleData(200000, 1), ZipFixtureEntry::Deflated},
        {"Contents/Info.plist", "<plist/>", ZipFixtureEntry::Stored},
        {"Contents/empty", "", ZipFixtureEntry::Deflated},
    };
    // With data descriptors the CRC and sizes follow an entry's data, and its local header does
    // not give them. An index that took them from there would differ from Python's view, which
    // uses the central directory.
    for (const bool descriptors : {false, true}) {
        const std::string archive = mDir.file(descriptors ? "descriptors.zip" : "plain.zip");
        ASSERT_TRUE(FixtureTools::pythonZip(archive, entries, descriptors).ok());
        SCOPED_TRACE(archive);
        expectIndexOf(archive, entries.size());
    }
}

TEST_F(BundleIndexTest, InfoZipWithLinksAndModes)
{
    mDir.write("tree/runtime/lib/server/libjvm.so", FixtureTools::sampleData(50000, 2));
    mDir.write("tree/runtime/bin/java", "#!/bin/sh\n");
    // A mode unlike the 0644 or 0755 that files usually have, so that a default put in by the
    // index would show.
    ASSERT_EQ(::chmod(mDir.file("tree/runtime/bin/java").c_str(), 0750), 0);
    // symlink creates no directories, so this file is written first to bring lib/jli into being.
    mDir.write("tree/runtime/lib/jli/.keep", "");
    ASSERT_EQ(::symlink("../server/libjvm.so", mDir.file("tree/runtime/lib/jli/libjli.dylib").c_str()), 0);
    const std::string archive = mDir.file("links.zip");
    // The -y option stores the link itself instead of the file it points to.
    ASSERT_TRUE(FixtureTools::run({"zip", "-q", "-r", "-y", archive, "."}, mDir.file("tree")).ok());
    // Five directories (runtime, bin, lib, lib/server, lib/jli), three files and the link make
    // nine; the tree's own "." gets no entry.
    expectIndexOf(archive, 9);

    BundleIndex index;
    std::string error;
    ASSERT_TRUE(index.build(archive, error));
    // Without this flag the test would pass even if the loop never met the link.
    bool sawLink = false;
    for (const BundleIndex::Entry& entry : index.entries()) {
        if (entry.path == "runtime/lib/jli/libjli.dylib") {
            sawLink = true;
            EXPECT_EQ(entry.kind, BundleIndex::Kind::Link);
            EXPECT_EQ(entry.link, "../server/libjvm.so");
        }
        if (entry.path == "runtime/bin/java") {
            EXPECT_EQ(entry.mode, 0750u);
        }
    }
    EXPECT_TRUE(sawLink);
}

TEST_F(BundleIndexTest, LocalZip64Fields)
{
    const std::string archive = mDir.file("zip64.zip");
    const ToolResult made = FixtureTools::python(std::string(kZip64Script), {archive});
    ASSERT_TRUE(made.ok()) << made.output;
    // The first entry shows the sum: it starts at 0, its fixed header takes 30 bytes, the name
    // "big/stored" 10 and the ZIP64 field 20, so its data starts at 60.
    expectIndexOf(archive, 3);
}

TEST_F(BundleIndexTest, Zip64EndRecordsOfThePackTool)
{
    // More entries than the classic end record counts: the pack tool caps that
    // count and adds the ZIP64 end records.
    for (int i = 0; i < 65536; ++i) {
        // i / 1000 runs from 0 to 65, which spreads the files over 66 directories. Each of these
        // has an entry too, hence the 65536 + 66 = 65602 expected below; the classic 16-bit count
        // ends at 65535.
        const std::string name = "tree/d" + std::to_string(i / 1000) + "/f" + std::to_string(i);
        mDir.write(name, std::to_string(i));
    }
    const std::string archive = mDir.file("pack.zip");
    const ToolResult zipped =
        FixtureTools::run({LARKSPIRE_BINARY_DIR "/larkspire-pack", "zip", mDir.file("tree"), archive});
    ASSERT_TRUE(zipped.ok()) << zipped.output;
    expectIndexOf(archive, 65536 + 66);
}

TEST_F(BundleIndexTest, RefusesArchivesItCannotIndexFaithfully)
{
    // Each script is one line of Python that runs inside the with block holding the archive open
    // as z. The four backslashes are two in the Python source and one in the entry's name.
    const struct {
        const char* name;
        const char* script;
    } cases[] = {
        {"a name twice", "z.writestr('a', '1'); z.writestr('a', '2')"},
        {"a parent reference", "z.writestr('../evil', 'x')"},
        {"an absolute name", "z.writestr('/etc/evil', 'x')"},
        {"an empty component", "z.writestr('a//b', 'x')"},
        {"a backslash", "z.writestr('a\\\\b', 'x')"},
        {"LZMA compression", "z.writestr(zipfile.ZipInfo('a'), 'x', compress_type=zipfile.ZIP_LZMA)"},
    };
    for (const auto& row : cases) {
        const std::string archive = mDir.file("refused.zip");
        // zipfile only warns about a repeated name and still writes it; the filter silences that
        // warning, and the archive reaches build.
        const ToolResult made = FixtureTools::python(
            std::string("import sys, warnings, zipfile\nwarnings.simplefilter('ignore')\n"
                        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n    ") +
                row.script,
            {archive});
        ASSERT_TRUE(made.ok()) << row.name << ": " << made.output;
        BundleIndex index;
        std::string error;
        EXPECT_FALSE(index.build(archive, error)) << row.name;
        EXPECT_FALSE(error.empty()) << row.name;
        // A refusal must leave no entries behind, or half an index could pass for a whole one.
        EXPECT_TRUE(index.entries().empty()) << row.name;
    }
    // This file is no ZIP at all, while the cases above are readable ZIPs with an entry the index
    // does not take.
    BundleIndex index;
    std::string error;
    EXPECT_FALSE(index.build(mDir.write("not.zip", "no archive"), error));
}

// ---- Documents ----------------------------------------------------------------

Json::Value& entryOf(Json::Value& document, const std::string& path)
{
    // The result refers into the document, so assigning to it edits the document. The search goes
    // by the present path: once an edit has changed an entry's path, the old one no longer finds
    // it.
    for (Json::Value& value : document["entries"]) {
        if (value["path"].asString() == path) {
            return value;
        }
    }
    // ADD_FAILURE marks the test as failed but does not stop it, and the function still has to
    // return a reference to something that exists.
    ADD_FAILURE() << "no entry " << path;
    return document;
}

// jsoncpp's default writer indents the text and sorts members by name, so the layout does not
// depend on how serialise arranges its own.
std::string text(const Json::Value& document)
{
    Json::StreamWriterBuilder writer;
    return Json::writeString(writer, document);
}

// A refusal means three things together: false, a reason in the error text, and no entries kept
// from what was read before the fault.
void expectRefused(const std::string& document, const std::string& name)
{
    BundleIndex index;
    std::string error;
    EXPECT_FALSE(index.parse(document, error)) << name;
    EXPECT_FALSE(error.empty()) << name;
    EXPECT_TRUE(index.entries().empty()) << name;
}

// Holds one small index in two forms: mIndex as build made it, and mDocument as the parsed JSON of
// its serialised text. Tests edit copies of the second and compare with the first.
class BundleIndexDocumentTest : public BundleIndexTest {
protected:
    // The directory "Contents", then Contents/a, the link Contents/b, Contents/MacOS, Contents/MacOS/launcher.
    void SetUp() override
    {
        // gtest skips the test body when an ASSERT in SetUp fails, so the tests can count on both
        // members being filled.
        const std::string archive = mDir.file("small.zip");
        mDir.write("tree/Contents/MacOS/launcher", FixtureTools::sampleData(5000, 3));
        mDir.write("tree/Contents/a", "a");
        ASSERT_EQ(::symlink("a", mDir.file("tree/Contents/b").c_str()), 0);
        ASSERT_TRUE(FixtureTools::run({"zip", "-q", "-r", "-y", archive, "."}, mDir.file("tree")).ok());
        std::string error;
        ASSERT_TRUE(mIndex.build(archive, error)) << error;
        // The test of differences relies on this count: it cuts the array to four and expects "4
        // entries, not 5".
        ASSERT_EQ(mIndex.entries().size(), 5u);
        std::istringstream in(mIndex.serialise());
        ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &mDocument, nullptr));
    }

    BundleIndex mIndex;
    Json::Value mDocument;
};

TEST_F(BundleIndexDocumentTest, TakesItsOwnDocumentWithAnyLayout)
{
    BundleIndex read;
    std::string error;
    ASSERT_TRUE(read.parse(text(mDocument), error)) << error;
    EXPECT_EQ(read.differenceFrom(mIndex), "");
    const std::string path = mDir.write("index.json", mIndex.serialise());
    // read already holds five entries here, so an empty difference also shows that readFile
    // replaces the old contents instead of adding to them.
    ASSERT_TRUE(read.readFile(path, error)) << error;
    EXPECT_EQ(read.differenceFrom(mIndex), "");
}

// A package may name an entry, or a link's target, with bytes that are no
// UTF-8: the document keeps them as they are, and reads back the same.
TEST_F(BundleIndexDocumentTest, KeepsNamesThatAreNoUtf8ByteForByte)
{
    // The cut sequence starts with a byte that announces three and ends after two. In the last row
    // 0x01 stands unescaped inside a JSON string, which the JSON standard forbids; parse has to
    // take it all the same.
    const struct {
        const char* name;
        std::string path;
    } cases[] = {
        {"UTF-8", "Contents/\xc3\xa9t\xc3\xa9"},
        {"a lone continuation byte", "Contents/\x80"},
        {"bytes UTF-8 never has", "Contents/\xfe\xff\xff"},
        {"a cut sequence", "Contents/\xe2\x82"},
        {"a control character", "Contents/\x01\x7f"},
    };
    // The position is looked up because the name will change: the checks below expect the new name
    // at the same index, so parse must keep the document's order.
    size_t at = 0;
    while (at < mIndex.entries().size() && mIndex.entries()[at].path != "Contents/a") {
        ++at;
    }
    ASSERT_LT(at, mIndex.entries().size());
    const std::string good = mIndex.serialise();
    const std::string pathField = "\"Contents/a\"";
    // First and last match are equal when the text occurs once, but also when both are npos; the
    // next line rules that out. A second match would leave it open which field gets replaced.
    ASSERT_EQ(good.find(pathField), good.rfind(pathField));
    ASSERT_NE(good.find(pathField), std::string::npos);
    for (const auto& c : cases) {
        std::string document = good;
        // The bytes go straight into the text, since by way of text() they would pass through
        // jsoncpp's writer before parse saw them.
        document.replace(document.find(pathField), pathField.size(), "\"" + c.path + "\"");
        BundleIndex read;
        std::string error;
        ASSERT_TRUE(read.parse(document, error)) << c.name << ": " << error;
        ASSERT_EQ(read.entries().at(at).path, c.path) << c.name;
        BundleIndex again;
        // The second pass covers the writing side: serialise must put out the odd bytes so that
        // parse finds the same name again.
        ASSERT_TRUE(again.parse(read.serialise(), error)) << c.name << ": " << error;
        EXPECT_EQ(again.differenceFrom(read), "") << c.name;
        EXPECT_EQ(again.entries().at(at).path, c.path) << c.name;
    }
}

// Makes one edit for each row to a document that is otherwise valid, so a row that parse accepts
// points to the one rule that did not hold. New rows should keep to a single fault.
TEST_F(BundleIndexDocumentTest, RefusesHostileValues)
{
    using Edit = std::function<void(Json::Value&)>;
    const std::string file = "Contents/MacOS/launcher";
    // Changing this link's target from "a" to "c" keeps its length at one byte, so comparing sizes
    // would not notice; the target has to be checked against the entry's recorded data.
    const std::string link = "Contents/b";
    // Several values sit just past a bound: offset + 29 is one byte short of the 30-byte fixed
    // local header, 1 << 32 is one above the largest CRC, and 010000 one above 07777. A size of 1
    // << 40 is still below 2^53, so that bound alone does not refuse it. The path with a NUL
    // passes its length, 12, because a string made from the bare literal would end at
    // "Contents/x".
    const struct {
        const char* name;
        Edit edit;
    } cases[] = {
        {"format 2", [](Json::Value& d) { d["format"] = 2; }},
        {"format as text", [](Json::Value& d) { d["format"] = "1"; }},
        {"format as a real", [](Json::Value& d) { d["format"] = 1.0; }},
        {"format missing", [](Json::Value& d) { d.removeMember("format"); }},
        {"unknown top member", [](Json::Value& d) { d["extra"] = 1; }},
        {"package missing", [](Json::Value& d) { d.removeMember("package"); }},
        {"package size negative", [](Json::Value& d) { d["package"]["size"] = -1; }},
        {"package sha256 upper case", [](Json::Value& d) { d["package"]["sha256"] = std::string(64, 'A'); }},
        {"package sha256 short", [](Json::Value& d) { d["package"]["sha256"] = "abc"; }},
        {"entries no array", [](Json::Value& d) { d["entries"] = Json::Value(Json::objectValue); }},
        {"entry no object", [](Json::Value& d) { d["entries"][0] = "Contents"; }},
        {"size negative", [&](Json::Value& d) { entryOf(d, file)["size"] = -1; }},
        {"size with a fraction", [&](Json::Value& d) { entryOf(d, file)["size"] = 1.5; }},
        {"size as a real", [&](Json::Value& d) { entryOf(d, file)["size"] = 5000.0; }},
        {"size beyond 2^53", [&](Json::Value& d) { entryOf(d, file)["size"] = Json::UInt64(1ull << 60); }},
        {"size as text", [&](Json::Value& d) { entryOf(d, file)["size"] = "5000"; }},
        {"size beyond deflate's ratio", [&](Json::Value& d) { entryOf(d, file)["size"] = Json::UInt64(1ull << 40); }},
        {"stored with two sizes", [&](Json::Value& d) { entryOf(d, "Contents/a")["size"] = 2; }},
        {"offset past the package", [&](Json::Value& d) { entryOf(d, file)["offset"] = Json::UInt64(1ull << 40); }},
        {"data before its header's end",
         [&](Json::Value& d) { entryOf(d, file)["dataOffset"] = entryOf(d, file)["offset"].asUInt64() + 29; }},
        {"data past the package", [&](Json::Value& d) { entryOf(d, file)["compressedSize"] = d["package"]["size"]; }},
        {"crc32 beyond 32 bits", [&](Json::Value& d) { entryOf(d, file)["crc32"] = Json::UInt64(1ull << 32); }},
        {"mode beyond 07777", [&](Json::Value& d) { entryOf(d, file)["mode"] = 010000; }},
        {"method 12", [&](Json::Value& d) { entryOf(d, file)["method"] = 12; }},
        {"method 1", [&](Json::Value& d) { entryOf(d, file)["method"] = 1; }},
        {"sha256 missing", [&](Json::Value& d) { entryOf(d, file).removeMember("sha256"); }},
        {"sha256 as a number", [&](Json::Value& d) { entryOf(d, file)["sha256"] = 1; }},
        {"unknown entry member", [&](Json::Value& d) { entryOf(d, file)["owner"] = "root"; }},
        {"unknown kind", [&](Json::Value& d) { entryOf(d, file)["kind"] = "fifo"; }},
        {"link on a file", [&](Json::Value& d) { entryOf(d, file)["link"] = "a"; }},
        {"link missing", [&](Json::Value& d) { entryOf(d, link).removeMember("link"); }},
        {"link other than its data", [&](Json::Value& d) { entryOf(d, link)["link"] = "c"; }},
        {"link as null", [&](Json::Value& d) { entryOf(d, link)["link"] = Json::Value(); }},
        {"directory with data", [&](Json::Value& d) { entryOf(d, "Contents")["size"] = 1; }},
        {"parent reference", [&](Json::Value& d) { entryOf(d, file)["path"] = "../launcher"; }},
        {"inner parent reference", [&](Json::Value& d) { entryOf(d, file)["path"] = "Contents/../../x"; }},
        {"absolute path", [&](Json::Value& d) { entryOf(d, file)["path"] = "/Contents/x"; }},
        {"dot component", [&](Json::Value& d) { entryOf(d, file)["path"] = "Contents/./x"; }},
        {"empty component", [&](Json::Value& d) { entryOf(d, file)["path"] = "Contents//x"; }},
        {"trailing slash", [&](Json::Value& d) { entryOf(d, file)["path"] = "Contents/x/"; }},
        {"empty path", [&](Json::Value& d) { entryOf(d, file)["path"] = ""; }},
        {"backslash", [&](Json::Value& d) { entryOf(d, file)["path"] = "Contents\\x"; }},
        {"NUL in the path", [&](Json::Value& d) { entryOf(d, file)["path"] = std::string("Contents/x\0y", 12); }},
        {"path too long", [&](Json::Value& d) { entryOf(d, file)["path"] = std::string(5000, 'x'); }},
        {"a path twice", [&](Json::Value& d) { entryOf(d, file)["path"] = "Contents/a"; }},
    };
    // Each row edits a fresh copy; otherwise the first fault would stay in the document and refuse
    // all the later rows by itself.
    const Json::Value pristine = mDocument;
    for (const auto& row : cases) {
        Json::Value document = pristine;
        row.edit(document);
        expectRefused(text(document), row.name);
    }
}

// Covers faults of the text itself, such as a repeated member or a trailing character, which an
// edited Json::Value cannot express.
TEST_F(BundleIndexDocumentTest, RefusesHostileText)
{
    const std::string good = mIndex.serialise();
    std::string tooMany = "{\"format\":1,\"package\":{\"size\":1,\"sha256\":\"" + mIndex.packageSha256() +
                          "\"},\"entries\":[";
    // The loop includes kMaxEntries, so it writes kMaxEntries + 1 elements, one more than the
    // limit. Only the first goes without a comma.
    for (std::uint64_t i = 0; i <= BundleIndex::kMaxEntries; ++i) {
        tooMany += i == 0 ? "0" : ",0";
    }
    tooMany += "]}";
    // For the repeated member, substr(1) drops the opening brace of the good text, and the new
    // start supplies a brace and a first "format"; the original one then follows as the second.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"no JSON", "index"},
        {"a top-level array", "[" + good + "]"},
        {"text after the value", good + "x"},
        {"a comment", "// index\n" + good},
        {"a member twice", "{\"format\":1," + good.substr(1)},
        {"cut short", good.substr(0, good.size() / 2)},
        {"nested past the limit", std::string(10000, '[') + std::string(10000, ']')},
        {"more entries than allowed", tooMany},
    };
    for (const auto& row : cases) {
        expectRefused(row.text, row.name);
    }
}

TEST_F(BundleIndexDocumentTest, ReadFileRefusesALargeFileUnread)
{
    const std::string path = mDir.file("large.json");
    // truncate lengthens the file to one byte over the limit without writing that much data; the
    // added bytes read as zeros.
    ASSERT_EQ(::truncate(mDir.write("large.json", "{").c_str(), BundleIndex::kMaxDocumentSize + 1), 0);
    BundleIndex index;
    std::string error;
    EXPECT_FALSE(index.readFile(path, error));
    // The contents are no valid JSON either, so false alone would not tell why the file was
    // refused. The wording shows that its size was the reason.
    EXPECT_NE(error.find("larger than"), std::string::npos) << error;
    EXPECT_FALSE(index.readFile(mDir.file("missing.json"), error));
}

TEST_F(BundleIndexDocumentTest, DifferenceNamesTheEntryAndField)
{
    BundleIndex changed;
    std::string error;
    Json::Value document = mDocument;
    // Flipping the lowest bit gives another CRC that still fits in 32 bits, so parse accepts the
    // document and only the comparison can find the change.
    entryOf(document, "Contents/MacOS/launcher")["crc32"] = entryOf(document, "Contents/MacOS/launcher")["crc32"].asUInt() ^ 1;
    ASSERT_TRUE(changed.parse(text(document), error)) << error;
    EXPECT_EQ(changed.differenceFrom(mIndex), "Contents/MacOS/launcher: crc32");
    document = mDocument;
    // Drops the last entry and leaves the other four equal, so the difference lies in the count.
    // The message gives the count of the index asked first, then that of its argument.
    document["entries"].resize(4);
    ASSERT_TRUE(changed.parse(text(document), error)) << error;
    EXPECT_EQ(changed.differenceFrom(mIndex), "4 entries, not 5");
}

} // namespace
