/*
 * Checks how the TFTP server's settings text becomes its configuration: the defaults, the limits
 * put on values, the entries refused and the messages logged for them. Most tests go through
 * Load(), which writes the text to a temporary file, runs the section readers over it one after
 * another and returns the configuration together with the collected log lines. The last tests work
 * on the helpers below that level, the section reader and the text functions, and on files that
 * are not regular ones.
 */
#include "tftp/tftp_config.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <vector>

#include "test_util.h"
#include "tftp/ini_section.h"

namespace kelmora::tftp {
namespace {

using namespace test;

// Stands in for the server's log and keeps each message with its level, so that tests can check
// both what is reported and that nothing is.
struct Logged {
    std::vector<std::pair<std::string, int>> lines;
    // The returned function points back at this object, so the object must stay where it is while
    // a reader may still log through it.
    ConfigLog sink() {
        return [this](const std::string& t, int l) { lines.emplace_back(t, l); };
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& [t, l] : lines)
            out.push_back(t);
        return out;
    }
};

// Reads every section of the given settings text like the setup thread does.
struct Loaded {
    TftpConfig config;
    LoggingSection logging;
    std::vector<ListenEntry> listen;
    Logged log;
};

// An empty text writes no file at all, so Load("") tests a missing file and not an empty one. The
// temporary folder may go away on return because the result holds parsed values only.
Loaded Load(const std::string& ini) {
    TempDir dir;
    std::string file = (dir.path() / "x.ini").string();
    if (!ini.empty())
        WriteFile(file, ini);
    Loaded r;
    // This reader takes no log sink. It hands back its warning in the result, where the tests look
    // for it in pendingWarning.
    r.logging = ReadLoggingSection(file);
    r.config.logLevel = r.logging.level;
    // "/opt/prog/" is the program folder here, and it is the home directory the tests expect
    // whenever no usable entry is given.
    ReadHomeSection(file, "/opt/prog/", &r.config, r.log.sink());
    ReadOptionsSection(file, &r.config, r.log.sink());
    ReadAllowedClientsSection(file, &r.config, r.log.sink());
    r.listen = ReadListenOnSection(file, &r.config, r.log.sink());
    return r;
}

// Gives the address in network byte order, as ListenEntry::address holds it. The client ranges are
// in host order instead and are compared with plain numbers such as 0x0A000001.
uint32_t Ip(const char* text) {
    return inet_addr(text);
}

TEST(TftpConfig, NoFileGivesDefaults) {
    Loaded r = Load("");
    const TftpConfig& c = r.config;
    EXPECT_EQ(r.logging.level, kLogNone);
    EXPECT_EQ(c.logLevel, 0);
    EXPECT_TRUE(c.readAllowed);
    EXPECT_FALSE(c.writeAllowed);
    EXPECT_FALSE(c.overwriteAllowed);
    // A first address of 0 marks an unused slot. With no range stored every client is admitted, as
    // the AllowedClients test shows.
    EXPECT_EQ(c.clientRanges[0].first, 0u);
    EXPECT_EQ(c.minPort, 0);
    EXPECT_EQ(c.maxBlockSize, 65464);
    EXPECT_EQ(c.defaultTimeout, 3);
    EXPECT_EQ(c.threadPoolSize, DefaultThreadPoolSize());
    EXPECT_EQ(c.maxWindowSize, 64);
    EXPECT_FALSE(c.listenOnGiven);
    EXPECT_TRUE(r.listen.empty());
    EXPECT_EQ(c.homes[0].alias, "");
    EXPECT_EQ(c.homes[0].target, "/opt/prog/");
    EXPECT_TRUE(r.log.lines.empty());
}

// A section without entries gives level 1, while a missing section gives kLogNone. The last valid
// entry wins, so "all" followed by "NONE" ends at 0. An invalid line leaves the level alone, and
// only the latest one is kept as the warning: bad2, not bad1. Entries after the next section
// header no longer count.
TEST(TftpConfig, LoggingSection) {
    struct Case {
        const char* ini;
        uint8_t level;
        const char* warning;
    } cases[] = {
        {"[LOGGING]\n", 1, ""},
        {"[logging] ; lower case, comment after\nAll\n", 2, ""},
        {"[LOGGING]\nall\nNONE\n", 0, ""},
        {"[LOGGING]\nErrors\n", 1, ""},
        {"[LOGGING]\nLogLevel=All\n", 1, "Section [LOGGING], Invalid LogLevel: LogLevel=All"},
        {"[LOGGING]\nbad1\nAll\nbad2\n", 2, "Section [LOGGING], Invalid LogLevel: bad2"},
        {"[LOGGING]\n; comment\n#x\n\nAll\n[HOME]\nNone\n", 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        Loaded r = Load(c.ini);
        EXPECT_EQ(r.logging.level, c.level);
        EXPECT_EQ(r.logging.pendingWarning, c.warning);
    }
}

TEST(TftpConfig, OptionLimits) {
    // One transfer thread per core unless the file says otherwise.
    const uint16_t kPool = TftpConfig{}.threadPoolSize;
    // Each row states the complete outcome, so a setting that changes a neighbour by accident is
    // caught too. `window` comes last with a default, and only the windowsize rows have to give
    // it.
    struct Case {
        const char* entry;
        uint16_t blksize, timeout, pool;
        int32_t minPort, maxPort;
        const char* warning;
        uint16_t window = 64;
    } cases[] = {
        {"blksize=100", 512, 3, kPool, 0, 0, nullptr},
        {"BLKSIZE = 70000", 65503, 3, kPool, 0, 0, nullptr},
        {"blksize=1428", 1428, 3, kPool, 0, 0, nullptr},
        {"timeout=0", 65464, 1, kPool, 0, 0, nullptr},
        {"timeout=65537", 65464, 1, kPool, 0, 0, nullptr},
        {"timeout=300", 65464, 255, kPool, 0, 0, nullptr},
        {"threadpoolsize=500", 65464, 3, 100, 0, 0, nullptr},
        {"threadpoolsize=0", 65464, 3, 0, 0, 0, nullptr},
        {"port-range=2000-2000", 65464, 3, kPool, 2000, 2000, nullptr},
        {"port-range=70-80", 65464, 3, kPool, 0, 0, "Invalid port range 70"},
        {"port-range=5000", 65464, 3, kPool, 0, 0, "Invalid port range 5000"},
        {"port-range=3000-2000", 65464, 3, kPool, 0, 0, "Invalid port range 3000"},
        {"windowsize=8", 65464, 3, kPool, 0, 0, nullptr, 8},
        {"windowsize=0", 65464, 3, kPool, 0, 0, nullptr, 0},
        {"windowsize=99999", 65464, 3, kPool, 0, 0, nullptr, 65535},
        {"windowsiz=8", 65464, 3, kPool, 0, 0, "Warning: unknown option windowsiz, ignored"},
        {"blksize=", 65464, 3, kPool, 0, 0, nullptr},
    };
    // Block sizes are held between 512 and 65503, and the thread pool at 100 at most. 65537 as a
    // timeout wraps to 1 in 16 bits, while 300 is cut to 255. 99999 as a window size is cut to
    // 65535 and does not wrap. An invalid port range leaves both ports at 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        Loaded r = Load(std::string("[TFTP-OPTIONS]\n") + c.entry + "\n");
        EXPECT_EQ(r.config.maxBlockSize, c.blksize);
        EXPECT_EQ(r.config.defaultTimeout, c.timeout);
        EXPECT_EQ(r.config.threadPoolSize, c.pool);
        EXPECT_EQ(r.config.minPort, c.minPort);
        EXPECT_EQ(r.config.maxPort, c.maxPort);
        EXPECT_EQ(r.config.maxWindowSize, c.window);
        // Values that are merely cut to a limit are not reported: a null warning means that the
        // log must be empty.
        if (c.warning)
            EXPECT_EQ(r.log.texts(), std::vector<std::string>{c.warning});
        else
            EXPECT_TRUE(r.log.lines.empty());
    }
    // Option names match in any case, and both "yes" and "Y" switch an option on.
    Loaded rw = Load("[TFTP-OPTIONS]\nRead=no\nWrite=yes\noverwrite=Y\n");
    EXPECT_FALSE(rw.config.readAllowed);
    EXPECT_TRUE(rw.config.writeAllowed);
    EXPECT_TRUE(rw.config.overwriteAllowed);
}

TEST(TftpConfig, HomeSection) {
    // 64 characters is already too long for an alias.
    std::string alias64(64, 'a');
    struct Case {
        std::string ini;
        std::vector<std::pair<std::string, std::string>> homes;
        std::vector<std::string> log;
    } cases[] = {
        {"[HOME]\n/srv/fw\n", {{"", "/srv/fw/"}}, {}},
        {"[HOME]\n/srv/fw/=\n", {{"", "/srv/fw/"}}, {}},
        {"[HOME]\nfw=/srv/fw\nFW=/srv/other\nimg = /srv/img/\n",
         {{"fw", "/srv/fw/"}, {"img", "/srv/img/"}},
         {"Section [HOME], Duplicate Entry: FW=/srv/other ignored"}},
        {"[HOME]\nf.w=/srv/fw\n" + alias64 + "=/x\n",
         {{"", "/opt/prog/"}},
         {"Section [HOME], invalid chars in alias f.w, entry ignored",
          "Section [HOME], alias name too large"}},
        {"[HOME]\n/srv/a\nfw=/srv/fw\n/srv/b\n",
         {{"", "/srv/a/"}},
         {"Section [HOME], alias and bare path mixup, entry fw=/srv/fw ignored",
          "Section [HOME], Duplicate Path: /srv/b ignored"}},
        {"[HOME]\nfw=/srv/fw\n/srv/a\n",
         {{"fw", "/srv/fw/"}},
         {"Section [HOME], alias and bare path mixup, entry /srv/a ignored"}},
        {"[HOME]\n/" + std::string(255, 'd') + "\n",
         {{"", "/opt/prog/"}},
         {"Section [HOME], directory name too large, entry /" + std::string(255, 'd') +
          " ignored"}},
    };
    // The first valid entry decides between one bare path and a list of aliases, and entries of
    // the other kind are then refused. Aliases are compared without regard to case, so FW repeats
    // fw. Targets get a closing slash if they lack one. The longest path here has 256 characters,
    // a slash and 255 letters, and is refused. If no entry survives, the program folder is used.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        Loaded r = Load(c.ini);
        size_t n = 0;
        // An empty target marks the end of the filled slots.
        while (n < r.config.homes.size() && !r.config.homes[n].target.empty())
            ++n;
        ASSERT_EQ(n, c.homes.size());
        for (size_t i = 0; i < n; ++i) {
            EXPECT_EQ(r.config.homes[i].alias, c.homes[i].first);
            EXPECT_EQ(r.config.homes[i].target, c.homes[i].second);
        }
        EXPECT_EQ(r.log.texts(), c.log);
        for (const auto& [t, level] : r.log.lines)
            EXPECT_EQ(level, 1);
    }
    // Nine aliases: the ninth is dropped without a message.
    std::string nine = "[HOME]\n";
    // The aliases run from a0 to a8; a7 takes the eighth and last slot, at index 7.
    for (int i = 0; i < 9; ++i)
        nine += "a" + std::to_string(i) + "=/d" + std::to_string(i) + "\n";
    Loaded r = Load(nine);
    EXPECT_EQ(r.config.homes[7].alias, "a7");
    EXPECT_TRUE(r.log.lines.empty());
}

TEST(TftpConfig, AllowedClients) {
    std::string ini =
        "[ALLOWED-CLIENTS]\n10.0.0.1-10.0.0.9\n192.168.1.5\n10.0.0.9-10.0.0.1\n"
        "0.0.0.0\nnot.an.address\n";
    for (int i = 0; i < 31; ++i)
        ini += "172.16.0." + std::to_string(i + 1) + "\n";
    Loaded r = Load(ini);
    const auto& cr = r.config.clientRanges;
    EXPECT_EQ(cr[0].first, 0x0A000001u);
    EXPECT_EQ(cr[0].last, 0x0A000009u);
    // A single address is stored as a range with equal ends.
    EXPECT_EQ(cr[1].first, 0xC0A80105u);
    EXPECT_EQ(cr[1].last, 0xC0A80105u);
    EXPECT_EQ(cr[31].first, 0xAC10001Eu);  // the 32nd stored; the 33rd is dropped silently
    EXPECT_EQ(r.log.texts(),
              (std::vector<std::string>{
                  "Section [ALLOWED-CLIENTS] Invalid entry 10.0.0.9-10.0.0.1 in ini file, ignored",
                  "Section [ALLOWED-CLIENTS] Invalid entry 0.0.0.0 in ini file, ignored",
                  "Section [ALLOWED-CLIENTS] Invalid entry not.an.address in ini file, ignored"}));
    EXPECT_TRUE(ClientAllowed(r.config, 0x0A000005u));
    EXPECT_FALSE(ClientAllowed(r.config, 0x0A00000Au));
    EXPECT_TRUE(ClientAllowed(TftpConfig{}, 0x01020304u));
}

TEST(TftpConfig, ListenOn) {
    struct Case {
        const char* ini;
        std::vector<std::pair<const char*, uint16_t>> listen;
        size_t warnings;
    } cases[] = {
        {"[LISTEN-ON]\n127.0.0.1\n127.0.0.2:6969\n127.0.0.1:70\n",
         {{"127.0.0.1", 69}, {"127.0.0.2", 6969}},
         0},
        {"[LISTEN-ON]\n127.0.0.1\n0.0.0.0:1069\n127.0.0.2\n", {{"0.0.0.0", 1069}}, 0},
        {"[LISTEN-ON]\nlocalhost\n", {}, 1},
        {"[LISTEN-ON]\n1..2.3\n", {}, 1},
        // An octet above 255 names no address (it would read as
        // 255.255.255.255); the port keeps its low 16 bits.
        {"[LISTEN-ON]\n999.1.1.1:99999\n127.0.0.1:99999\n", {{"127.0.0.1", 34463}}, 1},
        {"[LISTEN-ON]\n1.2.3.256\n", {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        Loaded r = Load(c.ini);
        // True even when every entry was refused, so that a section with only bad entries can be
        // told apart from no section.
        EXPECT_TRUE(r.config.listenOnGiven);
        ASSERT_EQ(r.listen.size(), c.listen.size());
        for (size_t i = 0; i < c.listen.size(); ++i) {
            EXPECT_EQ(r.listen[i].address, Ip(c.listen[i].first));
            EXPECT_EQ(r.listen[i].port, c.listen[i].second);
        }
        EXPECT_EQ(r.log.lines.size(), c.warnings);
    }
    EXPECT_EQ(Load("[LISTEN-ON]\nlocalhost\n").log.texts()[0],
              "Warning: Section [LISTEN-ON], Invalid Interface Address localhost, ignored");
    // The warning quotes the entry as written, with its port.
    EXPECT_EQ(Load("[LISTEN-ON]\n999.1.1.1:99999\n").log.texts()[0],
              "Warning: Section [LISTEN-ON], Invalid Interface Address 999.1.1.1:99999, ignored");
}

TEST(TftpConfig, SummaryLines) {
    Loaded r = Load(
        "[LOGGING]\nAll\n[HOME]\nfw=/srv/fw\n[ALLOWED-CLIENTS]\n10.0.0.1-10.0.0.9\n"
        "[TFTP-OPTIONS]\nport-range=2000-2100\nblksize=1428\nWrite=Y\n");
    // Compares the whole list, so the order of the lines and the wording of settings left at their
    // default are fixed as well.
    EXPECT_EQ(SummaryLines(r.config),
              (std::vector<std::string>{
                  "starting TFTP service", "alias /fw is mapped to /srv/fw/",
                  "permitted clients: 10.0.0.1-10.0.0.9", "server port range: 2000-2100",
                  "max blksize: 1428", "default blksize: 512", "max windowsize: 64",
                  "default timeout: 3", "file read allowed: Yes", "file create allowed: Yes",
                  "file overwrite allowed: No", "logging: all"}));
    auto defaults = SummaryLines(Load("").config);
    // The empty alias of a bare home directory is shown as a single slash.
    EXPECT_EQ(defaults[1], "alias / is mapped to /opt/prog/");
    EXPECT_EQ(defaults[2], "permitted clients: all");
    EXPECT_EQ(defaults[3], "server port range: all");
    EXPECT_EQ(defaults.back(), "logging: errors");
}

TEST(IniSection, TextHelpers) {
    // Control characters such as 0x01 are trimmed at the ends like blanks, while the blank inside
    // the text stays.
    EXPECT_EQ(TrimBlanks(" \t\r a b \x01\n"), "a b");
    // Bytes above 127 are text (UTF-8 names), not blanks.
    EXPECT_EQ(TrimBlanks(" /srv/caf\xC3\xA9 "), "/srv/caf\xC3\xA9");
    // Text longer than 511 characters is cut to that length.
    EXPECT_EQ(TrimBlanks(std::string(600, 'x')).size(), 511u);
    // Only the first separator splits the entry, so the value may contain further ones. Both parts
    // are trimmed.
    IniEntry e = SplitEntry(" a = b=c ", '=');
    EXPECT_EQ(e.name, "a");
    EXPECT_EQ(e.value, "b=c");
    EXPECT_EQ(SplitEntry("word", '=').value, "");
    struct {
        const char* text;
        bool quad;
    } quads[] = {{"1.2.3.4", true},  {"1.2.3", false},     {"1..2.3", false},
                 {"a.b.c.d", false}, {"1.2.3.4.5", false}, {"255.255.255.255", true}};
    // Exactly four fields are needed, each with digits in it; an empty field is refused just like
    // a missing or an extra one.
    for (const auto& q : quads)
        EXPECT_EQ(IsDottedQuad(q.text), q.quad) << q.text;
    EXPECT_EQ(FormatIPv4(Ip("10.1.2.3")), "10.1.2.3");
}

TEST(IniSection, LongLinesContinueAndEntriesNeedALeadingWordCharacter) {
    TempDir dir;
    std::string file = (dir.path() / "x.ini").string();
    // A 520-character line is read as 510 characters and then the rest.
    WriteFile(file, "[S]\n" + std::string(510, 'a') + "bbbbbbbbbb\n=skip\n;skip\n*star\n[T]\nx\n");
    // The section is found without regard to case: "s" opens [S].
    IniSectionReader r(file, "s");
    EXPECT_EQ(r.Next(), std::string(510, 'a'));
    // The rest of the long line comes back as an entry of its own, here 520 - 510 = 10 characters.
    EXPECT_EQ(r.Next(), "bbbbbbbbbb");
    // The lines starting with "=" and ";" are passed over without being returned.
    EXPECT_EQ(r.Next(), "*star");
    // The next header ends the section, so the x under [T] is not returned.
    EXPECT_EQ(r.Next(), std::nullopt);
}

// A settings file replaced by a named pipe or a link to /dev/zero is a
// missing file: the server starts at once with every default.
TEST(TftpConfig, SettingsThatAreNoRegularFileReadAsMissing) {
    TempDir dir;
    const std::string fifo = (dir.path() / "fifo.ini").string();
    // Nothing ever writes to this pipe, so a plain blocking open for reading would hang the test
    // here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string zero = (dir.path() / "zero.ini").string();
    // /dev/zero never reaches an end of file, so reading it whole would not finish.
    fs::create_symlink("/dev/zero", zero);
    for (const std::string& file : {fifo, zero}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(ReadLoggingSection(file).level, kLogNone);
        TftpConfig config;
        EXPECT_TRUE(ReadListenOnSection(file, &config, [](const std::string&, int) {}).empty());
        // The file counts as having no such section, unlike a section whose entries are all
        // invalid.
        EXPECT_FALSE(config.listenOnGiven);
    }
}

}  // namespace
}  // namespace kelmora::tftp
