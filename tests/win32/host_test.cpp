// Tessoran.dll as a Windows host sees it: loaded with LoadLibraryA, called through
// GetProcAddress by the plain names of Tessoran.def, its resources read back with the
// resource and version APIs.
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/support.h"
#include "tessoran.h"

namespace {

// Exercises a built DLL from the outside. The fixture loads the module once for the whole suite,
// and each test then looks up functions by name and calls them through typed pointers, or examines
// the module's resources. The export test takes its names from the parsed definition file, while
// the dialog test walks the template word by word, in storage order, with a bounds-checked reader.
// Records cross the DLL boundary by value, so caller and DLL must agree on their exact size, which
// is checked here at compile time.
static_assert(sizeof(dibst) == 1084);

// The exported names of Tessoran.def: the words after EXPORTS, comments dropped.
std::vector<std::string> def_exports()
{
    // A file that cannot be opened ends the loop at once and gives an empty list, which the caller
    // has to reject.
    std::ifstream in(TESSORAN_DEF);
    std::vector<std::string> names;
    bool in_exports = false;
    for (std::string line; std::getline(in, line);) {
        // Without a semicolon find gives npos, and substr then keeps the whole line.
        line = line.substr(0, line.find(';'));
        size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos)
            continue;
        // Only the first word counts, so anything after the name is ignored: "  newdib  " starts
        // at 2, ends at 8 and gives six characters. When the word runs to the end of the line, the
        // huge count is clipped by substr.
        std::string word = line.substr(start, line.find_first_of(" \t\r", start) - start);
        if (word == "EXPORTS")
            in_exports = true;
        else if (in_exports)
            names.push_back(word);
    }
    return names;
}

class Host : public ::testing::Test {
protected:
    static void SetUpTestSuite() { module = LoadLibraryA(TESSORAN_DLL); }
    static void TearDownTestSuite()
    {
        if (module)
            FreeLibrary(module);
        module = nullptr;
    }
    // A fatal failure here keeps the test body from running, so the tests use the module without
    // checking it again.
    void SetUp() override { ASSERT_NE(module, nullptr) << "LoadLibraryA(" << TESSORAN_DLL << ") failed"; }

    template <typename F> static F function(const char *name)
    {
        // Nothing checks F against the real function: its calling convention and parameters must
        // match the export. An unknown name gives null, so callers assert the pointer before using
        // it.
        return reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(module, name)));
    }

    static HMODULE module;
};
HMODULE Host::module = nullptr;

TEST_F(Host, EveryNameOfTheDefinitionFileResolvesUndecorated)
{
    std::vector<std::string> names = def_exports();
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(names.empty()) << "no exports read from " << TESSORAN_DEF;
    for (const std::string &name : names) {
        EXPECT_NE(GetProcAddress(module, name.c_str()), nullptr) << name;
        // Neither the __stdcall decoration nor the C underscore is part of the exported name.
        EXPECT_EQ(GetProcAddress(module, ("_" + name).c_str()), nullptr) << name;
    }
    // The stdcall suffix counts argument bytes: five parameters of four bytes each make 20.
    EXPECT_EQ(GetProcAddress(module, "newdib@20"), nullptr);
}

using newdib_fn = dibst(WINAPI *)(int, int, int, const BITMAPINFO *, int);
using deldib_fn = void(WINAPI *)(dibst);
using opendib_fn = dibst(WINAPI *)(const char *, int, HWND);

// A record made and released through the DLL owns real global blocks and a real palette.
TEST_F(Host, NewdibAndDeldibWorkOnRealBlocksAndPalettes)
{
    auto make = function<newdib_fn>("newdib");
    auto release = function<deldib_fn>("deldib");
    ASSERT_TRUE(make && release);

    dibst dib = make(3, 2, 8, nullptr, 0);
    ASSERT_NE(dib.pixels, nullptr);
    EXPECT_EQ(dib.info->bmiHeader.biWidth, 3);
    EXPECT_EQ(dib.info->bmiHeader.biHeight, 2);
    EXPECT_EQ(dib.info->bmiHeader.biBitCount, 8);
    // Three one-byte pixels are padded to a multiple of four, so two rows need the 8 bytes checked
    // below.
    EXPECT_EQ(dib.stride, 4);
    EXPECT_EQ(dib.extra[0], 1);

    // Locking again returns the same address but raises the lock count, so the unlock must come
    // before the count is read.
    EXPECT_EQ(GlobalLock(dib.hpixels), dib.pixels);
    GlobalUnlock(dib.hpixels);
    EXPECT_EQ(GlobalFlags(dib.hpixels) & GMEM_LOCKCOUNT, 1u) << "the pixel block stays locked once";
    EXPECT_EQ(GlobalFlags(dib.hinfo) & GMEM_LOCKCOUNT, 1u);
    EXPECT_GE(GlobalSize(dib.hpixels), 8u);
    // A 40-byte header plus 256 colours of four bytes each.
    EXPECT_GE(GlobalSize(dib.hinfo), 1064u);

    ASSERT_TRUE(dib.haspalette);
    PALETTEENTRY entries[256];
    ASSERT_EQ(GetPaletteEntries(dib.hpalette, 0, 256, entries), 256u);
    // With no colours passed in, an 8-bit record gets a grey ramp in which entry i has i in all
    // three channels.
    EXPECT_EQ(entries[0].peRed, 0);
    EXPECT_EQ(entries[200].peRed, 200);
    EXPECT_EQ(entries[200].peGreen, 200);
    EXPECT_EQ(entries[200].peBlue, 200);

    // The record is passed by value, so the caller's copy keeps its old handles after the release;
    // this one serves only to ask whether the object still exists.
    HPALETTE palette = dib.hpalette;
    release(dib);
    EXPECT_EQ(GetObjectType(palette), 0u) << "deldib deletes the palette";
}

// OpenDib through the DLL: its first progress message reaches a real window, and a name that
// no reader takes comes back as the error form.
TEST_F(Host, OpenDibReportsToARealWindowAndFailsCleanly)
{
    auto open = function<opendib_fn>("OpenDib");
    ASSERT_NE(open, nullptr);
    testing_support::ProgressWindow window;
    dibst dib = open("no-such-image.xyz", 0, window.handle());
    EXPECT_EQ(dib.pixels, nullptr);
    EXPECT_EQ(dib.hpixels, nullptr);
    EXPECT_STREQ(dib_error_text(dib), "");
    // Comparing the whole list demands exactly one message, with value 0; a further progress
    // message would fail too.
    EXPECT_EQ(window.percents, std::vector<int>{0});
}

// ---- resources ----

// Reads a dialog template (DLGTEMPLATE and its DLGITEMTEMPLATEs) as words.
class TemplateReader {
public:
    TemplateReader(const void *data, size_t bytes)
        : words_(static_cast<const WORD *>(data)), count_(bytes / 2)
    {
    }
    WORD word()
    {
        // Running past the end throws, which ends the test as a failure instead of reading beyond
        // the resource.
        if (at_ >= count_)
            throw std::runtime_error("dialog template ends early");
        return words_[at_++];
    }
    DWORD dword()
    {
        // The low word is stored first. It is read in its own statement because the operands of |
        // have no fixed order of evaluation: words 0x5678, 0x1234 give 0x12345678.
        DWORD low = word();
        return low | DWORD(word()) << 16;
    }
    // A zero-terminated UTF-16 text.
    std::wstring text()
    {
        std::wstring out;
        for (WORD c = word(); c != 0; c = word())
            out.push_back(wchar_t(c));
        return out;
    }
    // A name or ordinal field: 0xFFFF then the ordinal, or a text; ordinals come back as "#n".
    std::wstring name_or_ordinal()
    {
        // The marker is only peeked at, so a text keeps its first word. 0xFFFF, 0x0080 gives
        // "#128"; a lone zero word gives an empty text, meaning the field is absent.
        if (at_ < count_ && words_[at_] == 0xFFFF) {
            ++at_;
            return L"#" + std::to_wstring(word());
        }
        return text();
    }
    // The position counts words from the start of the template, so a doubleword boundary is an
    // even index: 5 becomes 6, and 6 stays.
    void align_dword() { at_ = (at_ + 1) & ~size_t(1); }

private:
    const WORD *words_;
    size_t count_;
    size_t at_ = 0;
};

// The predefined window classes by their atom, as a template stores them.
std::wstring class_name(const std::wstring &field)
{
    // Ordinals arrive in decimal, so 128 is atom 0x80. Other fields pass through unchanged and
    // show up in a failed comparison.
    if (field == L"#128")
        return L"Button";
    if (field == L"#129")
        return L"Edit";
    if (field == L"#130")
        return L"Static";
    return field;
}

// The members follow the rows of the expected table, not the template, where the style comes
// first.
struct Control {
    std::wstring window_class;
    WORD id;
    std::wstring text;
    short x, y, cx, cy;
    DWORD style;
};

TEST_F(Host, JpegQualityDialogTemplateIsExact)
{
    HRSRC found = FindResourceExA(module, MAKEINTRESOURCEA(5) /* RT_DIALOG */, "JPEGQUAL",
                                  MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
    ASSERT_NE(found, nullptr) << "no language-neutral dialog JPEGQUAL";
    const void *data = LockResource(LoadResource(module, found));
    ASSERT_NE(data, nullptr);
    TemplateReader in(data, SizeofResource(module, found));

    // DS_SETFONT is what makes a point size and a typeface follow the title; the later reads
    // depend on it.
    EXPECT_EQ(in.dword(), DWORD(WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT));
    EXPECT_EQ(in.dword(), 0u) << "extended style";
    WORD items = in.word();
    short frame[4];
    for (short &v : frame)
        v = short(in.word());
    EXPECT_EQ(std::vector<short>(frame, frame + 4), (std::vector<short>{87, 84, 148, 70}));
    EXPECT_EQ(in.name_or_ordinal(), L"") << "menu";
    EXPECT_EQ(in.name_or_ordinal(), L"") << "window class";
    EXPECT_EQ(in.text(), L"JPEG-Qualit\u00e4t");
    EXPECT_EQ(in.word(), 8) << "point size";
    EXPECT_EQ(in.text(), L"MS Sans Serif");

    const Control expected[] = {
        {L"Static", 0xFFFF, L"", 6, 7, 136, 55, WS_CHILD | WS_VISIBLE | SS_BLACKFRAME},
        {L"Static", 0xFFFF, L"&Qualit\u00e4t %:", 14, 19, 54, 10, WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT},
        {L"Edit", 1011, L"", 72, 19, 61, 12, WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_LEFT},
        {L"Button", 1, L"OK", 10, 43, 40, 14, WS_CHILD | WS_VISIBLE | WS_GROUP | WS_TABSTOP | BS_DEFPUSHBUTTON},
        {L"Button", 2, L"Abbruch", 54, 43, 40, 14, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON},
        {L"Button", 3, L"&Hilfe", 98, 43, 40, 14, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON},
    };
    // A different count has to stop the test, since the loop reads as many controls as the table
    // holds.
    ASSERT_EQ(items, std::size(expected));
    for (const Control &want : expected) {
        SCOPED_TRACE(testing::Message() << "control " << want.id);
        // Each control starts on a doubleword boundary, but the texts before it can end on any
        // word.
        in.align_dword();
        EXPECT_EQ(in.dword(), want.style);
        EXPECT_EQ(in.dword(), 0u) << "extended style";
        short box[4];
        for (short &v : box)
            v = short(in.word());
        EXPECT_EQ(std::vector<short>(box, box + 4), (std::vector<short>{want.x, want.y, want.cx, want.cy}));
        EXPECT_EQ(in.word(), want.id);
        EXPECT_EQ(class_name(in.name_or_ordinal()), want.window_class);
        EXPECT_EQ(in.name_or_ordinal(), want.text);
        // A nonzero word would announce extra bytes that the loop does not skip, and the next
        // control would be misread.
        EXPECT_EQ(in.word(), 0) << "creation data";
    }
}

TEST_F(Host, VersionBlockIsGermanWithVersionText)
{
    EXPECT_NE(FindResourceExA(module, MAKEINTRESOURCEA(16) /* RT_VERSION */, MAKEINTRESOURCEA(1),
                              MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN)),
              nullptr);

    DWORD ignored = 0;
    DWORD bytes = GetFileVersionInfoSizeA(TESSORAN_DLL, &ignored);
    ASSERT_GT(bytes, 0u);
    // The queries below return pointers into this buffer, so it must outlive them and nothing is
    // freed separately.
    std::vector<BYTE> block(bytes);
    ASSERT_TRUE(GetFileVersionInfoA(TESSORAN_DLL, 0, bytes, block.data()));

    void *value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length));
    // Four bytes are a single pair of language and code page; the check also covers the two words
    // read next.
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(static_cast<WORD *>(value)[0], 0x0407) << "language";
    EXPECT_EQ(static_cast<WORD *>(value)[1], 1252) << "code page";

    // The key joins that pair in hexadecimal: 0407 is the language, and 04E4 is 1252.
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040704E4\\FileVersion", &value, &length));
    EXPECT_EQ(std::wstring(static_cast<const wchar_t *>(value)), L"Version 1.0");
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040704E4\\FileDescription", &value, &length));
    EXPECT_EQ(std::wstring(static_cast<const wchar_t *>(value)), L"Bibliothek f\u00fcr Rasterbilder");

    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", &value, &length));
    const auto *fixed = static_cast<const VS_FIXEDFILEINFO *>(value);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // The high word is the major version and the low word the minor one, so this is 1.0.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileType, DWORD(VFT_DLL));
}

} // namespace
