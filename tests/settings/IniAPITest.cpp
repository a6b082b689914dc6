// The INI functions on a real file: reading, the writer's placement rules, the
// encodings the file may come in, the parse cache and the update bracket.
#include "SettingsFixture.h"

#include "Text.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct stat StatOf(const std::string& Path)
{
    struct stat st {};
    stat(Path.c_str(), &st);
    return st;
}

bool Exists(const std::string& Path)
{
    return access(Path.c_str(), F_OK) == 0;
}

// The first save of the program with all eight options on and the editor's default
// entry, in the order the save makes its calls: "Count", then the entry sections,
// then the options.
void FirstSave()
{
    IniSection = "Options";
    ASSERT_EQ(0, IniReadInt("Count"));
    ASSERT_TRUE(IniWriteString("Count", "1"));
    IniSection = "Lookouts0";
    IniWriteString("Name", "Текстовый документ");
    IniWriteString("Dir", "c:\\");
    IniWriteString("Ext", ".txt");
    IniWriteString("RunFile", "notepad \"[Dir][FileName]\"");
    IniWriteString("HideRunFile", "0");
    IniSection = "Options";
    for (const char* key : {"cbDontClose", "cbShowBallon", "cbRun", "cbShowError", "cbAnimation", "cbAutoLoad",
                            "cbShowLog", "cbTryConnect"})
        ASSERT_TRUE(IniWriteString(key, "1"));
}

const char* const kFirstSaveFile = "[Options]\r\n"
                                   "Count=1\r\n"
                                   "cbDontClose=1\r\n"
                                   "cbShowBallon=1\r\n"
                                   "cbRun=1\r\n"
                                   "cbShowError=1\r\n"
                                   "cbAnimation=1\r\n"
                                   "cbAutoLoad=1\r\n"
                                   "cbShowLog=1\r\n"
                                   "cbTryConnect=1\r\n"
                                   "[Lookouts0]\r\n"
                                   "Name=Текстовый документ\r\n"
                                   "Dir=c:\\\r\n"
                                   "Ext=.txt\r\n"
                                   "RunFile=notepad \"[Dir][FileName]\"\r\n"
                                   "HideRunFile=0\r\n";

} // namespace

TEST_F(TIniTest, NoFileReadsEmptyAndCreatesNothing)
{
    EXPECT_EQ("", IniReadString("Count"));
    EXPECT_EQ(0, IniReadInt("Count"));
    EXPECT_FALSE(IniReadBool("cbShowLog"));
    EXPECT_TRUE(IniEraseSection("Lookouts0"));
    EXPECT_FALSE(Exists(FPath));

    ASSERT_TRUE(IniWriteString("Count", "0"));
    EXPECT_EQ("[Options]\r\nCount=0\r\n", ReadFile(FPath));
}

TEST_F(TIniTest, FirstSaveProducesTheDocumentedFile)
{
    for (bool bracketed : {false, true}) {
        SCOPED_TRACE(bracketed ? "inside a bracket" : "single calls");
        unlink(FPath.c_str());
        if (bracketed) IniBeginUpdate();
        FirstSave();
        if (bracketed) {
            EXPECT_FALSE(Exists(FPath)) << "a bracket must not write before its end";
            ASSERT_TRUE(IniEndUpdate());
        }
        EXPECT_EQ(kFirstSaveFile, ReadFile(FPath));
    }
}

TEST_F(TIniTest, IntegersAndBooleans)
{
    struct TCase {
        const char* Stored;
        std::int32_t Int;
        bool Bool;
    };
    const TCase cases[] = {
        {"1", 1, true},
        {"0", 0, false},
        {"-3", -3, true},
        {" 12", 12, true},
        {"1 ", 1, true},
        {"\t+7\t", 7, true},
        {"256", 256, false},
        {"-1", -1, true},
        {"257", 257, true},
        {"2", 2, true},
        {"", 0, false},
        {"abc", 0, false},
        {"12abc", 0, false},
        {"1 2", 0, false},
        {"- 3", 0, false},
        {"+", 0, false},
        {"0x10", 0, false},
        {"007", 7, true},
        {"2147483647", INT_MAX, true},
        {"-2147483648", INT_MIN, false},
        {"2147483648", 0, false},
        {"-2147483649", 0, false},
        {"99999999999999999999999", 0, false},
    };
    std::string file = "[Options]\r\n";
    for (std::size_t i = 0; i < std::size(cases); ++i)
        file += "k" + std::to_string(i) + "=" + cases[i].Stored + "\r\n";
    ASSERT_TRUE(WriteFile(FPath, file));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(std::string("stored \"") + cases[i].Stored + "\"");
        EXPECT_EQ(cases[i].Int, IniReadInt("k" + std::to_string(i)));
        EXPECT_EQ(cases[i].Bool, IniReadBool("K" + std::to_string(i)));
        EXPECT_EQ(cases[i].Stored, IniReadString("k" + std::to_string(i))) << "values are read raw";
    }
    EXPECT_EQ(0, IniReadInt("absent"));
    EXPECT_FALSE(IniReadBool("absent"));
}

TEST_F(TIniTest, ValuesComeBackUnchangedAndLongOnesAreCutByCharacters)
{
    const std::string awkward[] = {
        " padded ", "\"quoted\"", "a=b=c", "; not a comment", "[not a section]", "Привет, мир", "\t", "",
    };
    for (std::size_t i = 0; i < std::size(awkward); ++i)
        ASSERT_TRUE(IniWriteString("v" + std::to_string(i), awkward[i]));
    for (std::size_t i = 0; i < std::size(awkward); ++i)
        EXPECT_EQ(awkward[i], IniReadString("v" + std::to_string(i)));

    // One ASCII letter first, so that a cut by bytes would split a Cyrillic letter.
    std::string longValue = "a";
    for (int i = 1; i < 3000; ++i) longValue += "ж";
    ASSERT_TRUE(IniWriteString("Long", longValue));
    const std::string read = IniReadString("Long");
    EXPECT_EQ(2047u, Utf8Length(read));
    EXPECT_TRUE(IsValidUtf8(read));
    EXPECT_EQ(Utf8Prefix(longValue, 2047), read);
    EXPECT_NE(std::string::npos, ReadFile(FPath).find(longValue)) << "the file keeps the whole value";
}

TEST_F(TIniTest, WriterPlacesKeysAndKeepsWhatItDoesNotKnow)
{
    ASSERT_TRUE(WriteFile(FPath, "[A]\r\na1=1\r\nforeign=x\r\n[B]\r\nb1=2\r\n"));
    IniSection = "a";
    ASSERT_TRUE(IniWriteString("A1", "one")); // existing key: keeps its place and spelling
    ASSERT_TRUE(IniWriteString("a2", "2"));   // new key: end of its section, before [B]
    IniSection = "C";
    ASSERT_TRUE(IniWriteString("c1", "3")); // new section: end of the file
    IniSection = "A";
    ASSERT_TRUE(IniWriteString("a2", "two"));
    EXPECT_EQ("[A]\r\na1=one\r\nforeign=x\r\na2=two\r\n[B]\r\nb1=2\r\n[C]\r\nc1=3\r\n", ReadFile(FPath));
}

TEST_F(TIniTest, EraseRemovesTheWholeSectionAndLeavesIniSection)
{
    ASSERT_TRUE(WriteFile(FPath, "[Lookouts0]\r\nName=a\r\n[Lookouts1]\r\nName=b\r\nExt=.txt\r\n"
                                 "[lookouts1]\r\nName=dup\r\n[Lookouts2]\r\nName=c\r\n"));
    IniSection = "Lookouts2";
    ASSERT_TRUE(IniEraseSection("LOOKOUTS1"));
    EXPECT_EQ("Lookouts2", IniSection);
    EXPECT_EQ("[Lookouts0]\r\nName=a\r\n[Lookouts2]\r\nName=c\r\n", ReadFile(FPath));
    IniSection = "Lookouts1";
    EXPECT_EQ("", IniReadString("Name"));
    EXPECT_EQ("", IniReadString("Ext"));

    // Erasing what is not there leaves the file alone.
    const struct stat before = StatOf(FPath);
    ASSERT_TRUE(IniEraseSection("Lookouts7"));
    const struct stat after = StatOf(FPath);
    EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(TIniTest, LegacyWindows1251FileReadsLineByLine)
{
    // Written by the original Windows program: Windows-1251, with one line that a
    // later hand edit stored as UTF-8. "Текстовый документ" and "Папка", "ключ",
    // "ёж" in Windows-1251.
    const std::string legacy = "[Options]\r\nCount=1\r\n"
                               "[Lookouts0]\r\n"
                               "Name=\xD2\xE5\xEA\xF1\xF2\xEE\xE2\xFB\xE9 \xE4\xEE\xEA\xF3\xEC\xE5\xED\xF2\r\n"
                               "Dir=c:\\\r\n"
                               "Note=Привет\r\n"
                               "[\xCF\xE0\xEF\xEA\xE0]\r\n"
                               "\xEA\xEB\xFE\xF7=\xB8\xE6\r\n";
    ASSERT_TRUE(WriteFile(FPath, legacy));
    IniSection = "Lookouts0";
    EXPECT_EQ("Текстовый документ", IniReadString("Name"));
    EXPECT_EQ("c:\\", IniReadString("Dir"));
    EXPECT_EQ("Привет", IniReadString("Note"));
    IniSection = "ПАПКА"; // names match ignoring Cyrillic case
    EXPECT_EQ("ёж", IniReadString("КЛЮЧ"));

    IniSection = "Options";
    ASSERT_TRUE(IniWriteString("Count", "2"));
    EXPECT_EQ("[Options]\r\nCount=2\r\n[Lookouts0]\r\nName=Текстовый документ\r\nDir=c:\\\r\n"
              "Note=Привет\r\n[Папка]\r\nключ=ёж\r\n",
              ReadFile(FPath));
}

TEST_F(TIniTest, HandEditedFileReadsAndIsRewrittenWithCrLf)
{
    ASSERT_TRUE(WriteFile(FPath, "\xEF\xBB\xBF; my settings\n\n  [ options ]  \n  cbShowLog = 1 \n"
                                 "not a key line\n\n[Lookouts0]\nName=x\rDir=/tmp/\n"));
    EXPECT_TRUE(IniReadBool("CBSHOWLOG"));
    EXPECT_EQ(" 1 ", IniReadString("cbShowLog"));
    IniSection = "Lookouts0";
    EXPECT_EQ("x", IniReadString("Name"));
    EXPECT_EQ("/tmp/", IniReadString("Dir"));

    IniSection = "Options";
    ASSERT_TRUE(IniWriteString("cbShowLog", "0"));
    ASSERT_TRUE(IniWriteString("Count", "1"));
    EXPECT_EQ("; my settings\r\n\r\n  [ options ]  \r\n  cbShowLog =0\r\nCount=1\r\nnot a key line\r\n\r\n"
              "[Lookouts0]\r\nName=x\r\nDir=/tmp/\r\n",
              ReadFile(FPath));
}

// A line break would forge other keys; bytes that are not UTF-8 would make the
// file read back as Windows-1251, so "d\xff/" would come back as another folder.
TEST_F(TIniTest, LineBreaksAndTextsThatAreNotUtf8AreRefused)
{
    ASSERT_TRUE(IniWriteString("Count", "1"));
    const std::string before = ReadFile(FPath);
    struct TCase {
        std::string Section, Key, Value;
    };
    const TCase cases[] = {
        {"Options", "Count", "1\r\nRunFile=rm -rf ~"},
        {"Options", "Count", "1\nx=y"},
        {"Options", "Count", "1\r"},
        {"Options", "Run\nFile", "x"},
        {"Options]\r\n[Lookouts0", "Name", "x"},
        {"Lookouts0", "Dir", "/home/u/d\xff/"},
        {"Lookouts0", "Name", "\xc0\xaf"},      // an overlong '/'
        {"Lookouts0", "Name", "a\xed\xb2\x80"}, // a surrogate written as UTF-8
        {"Lookouts0", "Name", "\xd0"},          // a sequence cut short
        {"Options", "K\xe9y", "1"},
        {"Lookouts\xe9", "Name", "x"},
    };
    for (bool bracketed : {false, true})
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.Section + "|" + c.Key + "|" + c.Value);
            IniSection = c.Section;
            if (bracketed) IniBeginUpdate();
            errno = 0;
            EXPECT_FALSE(IniWriteString(c.Key, c.Value));
            EXPECT_EQ(EINVAL, errno);
            if (bracketed) {
                EXPECT_TRUE(IniEndUpdate());
            }
            EXPECT_EQ(before, ReadFile(FPath));
        }
    errno = 0;
    EXPECT_FALSE(IniEraseSection("Options\n"));
    EXPECT_EQ(EINVAL, errno);
    errno = 0;
    EXPECT_FALSE(IniEraseSection("Opti\xffons"));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(before, ReadFile(FPath));
    // Valid UTF-8 of every length still goes through.
    IniSection = "Lookouts0";
    ASSERT_TRUE(IniWriteString("Dir", "/home/u/Ёж €\U0001F600/"));
    EXPECT_EQ("/home/u/Ёж €\U0001F600/", IniReadString("Dir"));
}

TEST_F(TIniTest, ChangesOnDiskAreSeenBetweenCalls)
{
    ASSERT_TRUE(WriteFile(FPath, "[Options]\r\nCount=1\r\n"));
    EXPECT_EQ(1, IniReadInt("Count"));

    // Replaced by another program (a new inode, the same size).
    const std::string other = FDir.File("other");
    ASSERT_TRUE(WriteFile(other, "[Options]\r\nCount=2\r\n"));
    ASSERT_EQ(0, rename(other.c_str(), FPath.c_str()));
    EXPECT_EQ(2, IniReadInt("Count"));

    // Rewritten in place with the same size: only the modification time tells.
    const struct stat st = StatOf(FPath);
    ASSERT_TRUE(WriteFile(FPath, "[Options]\r\nCount=3\r\n"));
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_nsec = (times[1].tv_nsec + 1) % 1000000000;
    ASSERT_EQ(0, utimensat(AT_FDCWD, FPath.c_str(), times, 0));
    EXPECT_EQ(3, IniReadInt("Count"));

    // Grown in place: a key added by hand survives our next write.
    ASSERT_TRUE(WriteFile(FPath, "[Options]\r\nCount=3\r\ncbRun=1\r\n"));
    ASSERT_TRUE(IniWriteString("Count", "4"));
    EXPECT_EQ("[Options]\r\nCount=4\r\ncbRun=1\r\n", ReadFile(FPath));

    ASSERT_EQ(0, unlink(FPath.c_str()));
    EXPECT_EQ(0, IniReadInt("Count"));
}

TEST_F(TIniTest, BracketWritesOnceAtTheOutermostEnd)
{
    ASSERT_TRUE(WriteFile(FPath, "[Options]\r\nCount=5\r\n[Lookouts0]\r\nName=old\r\n"));
    const std::string before = ReadFile(FPath);

    IniBeginUpdate();
    IniBeginUpdate();
    IniSection = "Options";
    EXPECT_EQ(5, IniReadInt("Count"));
    EXPECT_TRUE(IniWriteString("Count", "1"));
    EXPECT_EQ(1, IniReadInt("Count")) << "reads inside the bracket see the pending state";
    EXPECT_TRUE(IniEraseSection("Lookouts0"));
    IniSection = "Lookouts0";
    EXPECT_EQ("", IniReadString("Name"));
    EXPECT_TRUE(IniWriteString("Name", "new"));
    EXPECT_TRUE(IniEndUpdate());
    EXPECT_EQ(before, ReadFile(FPath)) << "only the outermost end writes";
    EXPECT_TRUE(IniEndUpdate());
    EXPECT_EQ("[Options]\r\nCount=1\r\n[Lookouts0]\r\nName=new\r\n", ReadFile(FPath));

    // A bracket that changes nothing does not touch the file; a stray end is harmless.
    const struct stat st = StatOf(FPath);
    IniBeginUpdate();
    EXPECT_EQ("new", IniReadString("Name"));
    EXPECT_TRUE(IniEraseSection("Lookouts9"));
    EXPECT_TRUE(IniEndUpdate());
    EXPECT_TRUE(IniEndUpdate());
    EXPECT_EQ(st.st_ino, StatOf(FPath).st_ino);

    // A call for another file inside the bracket acts on that file at once.
    const std::string other = FDir.File("other.ini");
    IniBeginUpdate();
    IniFileName = other;
    EXPECT_TRUE(IniWriteString("k", "v"));
    EXPECT_EQ("[Lookouts0]\r\nk=v\r\n", ReadFile(other));
    IniFileName = FPath;
    EXPECT_TRUE(IniEndUpdate());
    EXPECT_EQ("new", IniReadString("Name"));
}

TEST_F(TIniTest, ReplacingKeepsPermissionBitsAndTheLink)
{
    ASSERT_TRUE(IniWriteString("Count", "1"));
    ASSERT_EQ(0, chmod(FPath.c_str(), 0640));
    ASSERT_TRUE(IniWriteString("Count", "2"));
    EXPECT_EQ(0640u, StatOf(FPath).st_mode & 07777);

    // A symbolic link to the settings file stays a link; its target gets the write.
    const std::string target = FDir.File("real.ini");
    ASSERT_EQ(0, rename(FPath.c_str(), target.c_str()));
    ASSERT_EQ(0, symlink(target.c_str(), FPath.c_str()));
    ASSERT_TRUE(IniWriteString("Count", "3"));
    struct stat lst;
    ASSERT_EQ(0, lstat(FPath.c_str(), &lst));
    EXPECT_TRUE(S_ISLNK(lst.st_mode));
    EXPECT_EQ("[Options]\r\nCount=3\r\n", ReadFile(target));
    EXPECT_EQ(0640u, StatOf(target).st_mode & 07777);
    EXPECT_EQ((std::vector<std::string>{"Lookouts.ini", "real.ini"}), ListFolder(FDir.Path()))
        << "no temporary file is left behind";
}
