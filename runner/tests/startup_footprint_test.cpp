#include "font_warm_up.h"
#include "host_channel.h"

#include "test_support/qt_wait.h"
#include "test_support/temp_home.h"

#include "harrowin_process.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QLibrary>
#include <QProcess>

#include <elf.h>

#include <cstring>
#include <optional>
#include <set>
#include <string>

namespace runner {
namespace {

TEST(SystemMicrophone, AnswersFromTheModuleOrAsNoDeviceWithoutIt)
{
    struct Row {
        const char* name;
        QString modulePath;
        bool moduleThere;
    } rows[] = {
        {"module beside the executables", test::inBinDir(kMicrophoneModule), true},
        {"no such module", test::inBinDir("no_such_microphone_module"), false},
    };
    for (const Row& row : rows) {
        const auto access = systemMicrophoneAccess(row.modulePath);
        const int status = access->status();
        if (row.moduleThere) {
            QLibrary module(row.modulePath);
            EXPECT_NE(module.resolve("pellora_audio_input_count"), nullptr) << module.errorString().toStdString();
            // This machine may or may not have a capture device; "not yet asked" never applies here.
            EXPECT_TRUE(status == 1 || status == -1) << row.name << ": " << status;
        } else {
            EXPECT_EQ(status, -1) << row.name;
        }
        EXPECT_EQ(access->status(), status) << row.name << ": asked twice, the same answer";
        std::optional<bool> granted;
        access->request([&](bool g) { granted = g; });
        ASSERT_TRUE(granted.has_value()) << row.name;
        EXPECT_EQ(*granted, status == 1) << row.name;
    }
}

TEST(FontWarmUp, RunsBesideFontUseOnTheGuiThread)
{
    QString familyOnGuiThread;
    int advance = 0;
    {
        const FontWarmUp warmUp;
        // The GUI thread lays out text while the warm-up may still be filling the database.
        QLabel label(QStringLiteral("Pellora"));
        advance = QFontMetrics(label.font()).horizontalAdvance(label.text());
        familyOnGuiThread = label.fontInfo().family();
        label.adjustSize();
    }
    EXPECT_GT(advance, 0);
    EXPECT_FALSE(familyOnGuiThread.isEmpty());
    EXPECT_FALSE(QFontDatabase::families().isEmpty());
}

// Which of the named libraries the running process has mapped.
QStringList mappedOf(qint64 pid, const QStringList& names)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly)) {
        return {QStringLiteral("<maps unreadable>")};
    }
    const QByteArray all = maps.readAll();
    QStringList found;
    for (const QString& name : names) {
        if (all.contains(name.toUtf8())) {
            found.append(name);
        }
    }
    return found;
}

TEST(Harrowin, ShowsItsMainWindowWithoutTheMultimediaNetworkTlsOrRasterImagePlugins)
{
    // The first two would load a few dozen libraries with every start for
    // features used later if ever: the microphone query and the deep-link
    // socket. OpenSSL comes with the core's network module, on its first
    // request. The image plugins for formats the window does not show would
    // be loaded only to be asked whether they read its PNG logo. The
    // terminal's emulator, the two-factor QR code and the keyboard's lock
    // LEDs open their libraries when first used. The core's logging is
    // compiled into it, not loaded beside it.
    test_support::TempDir home;
    QProcess process;
    process.setProcessEnvironment(test::programEnvironment(&home));
    process.start(test::inBinDir("Harrowin"), {});
    ASSERT_TRUE(process.waitForStarted(10000)) << process.errorString().toStdString();
    const QByteArray out = test::readUntil(process, "pellora: main window shown");
    const QStringList mapped = process.state() == QProcess::Running
                                   ? mappedOf(process.processId(),
                                              {QStringLiteral("libQt6Multimedia"), QStringLiteral("libQt6Network"),
                                               QStringLiteral("libpulse"), QStringLiteral("libssl"),
                                               QStringLiteral("libcrypto"), QStringLiteral("pellora_core_net"),
                                               QStringLiteral("libqjpeg"),
                                               QStringLiteral("libqgif"), QStringLiteral("libqico"),
                                               QStringLiteral("libvterm"), QStringLiteral("libqrencode"),
                                               QStringLiteral("libxkbcommon-x11"), QStringLiteral("libspdlog"),
                                               QStringLiteral("libfmt")})
                                   : QStringList{QStringLiteral("<process ended>")};
    process.kill();
    process.waitForFinished(5000);
    ASSERT_TRUE(out.contains("pellora: main window shown")) << out.toStdString();
    EXPECT_TRUE(mapped.isEmpty()) << mapped.join(QStringLiteral(", ")).toStdString();
}

// The names a shared library exports: defined, global or weak entries of its
// dynamic symbol table, as the loader sees them.
std::set<std::string> exportedNames(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {"<unreadable: " + path.toStdString() + ">"};
    }
    const QByteArray image = file.readAll();
    const auto at = [&](std::size_t offset, std::size_t size) -> const char* {
        return offset + size <= static_cast<std::size_t>(image.size()) ? image.constData() + offset : nullptr;
    };
    Elf64_Ehdr header{};
    if (!at(0, sizeof header)) {
        return {"<not ELF>"};
    }
    std::memcpy(&header, image.constData(), sizeof header);
    const auto section = [&](std::size_t index) {
        Elf64_Shdr s{};
        if (const char* p = at(header.e_shoff + index * sizeof s, sizeof s)) {
            std::memcpy(&s, p, sizeof s);
        }
        return s;
    };
    std::set<std::string> names;
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr symbols = section(i);
        if (symbols.sh_type != SHT_DYNSYM) {
            continue;
        }
        const Elf64_Shdr strings = section(symbols.sh_link);
        for (std::size_t offset = 0; offset + sizeof(Elf64_Sym) <= symbols.sh_size; offset += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol{};
            const char* p = at(symbols.sh_offset + offset, sizeof symbol);
            if (!p) {
                return {"<truncated>"};
            }
            std::memcpy(&symbol, p, sizeof symbol);
            const int binding = ELF64_ST_BIND(symbol.st_info);
            const char* name = at(strings.sh_offset + symbol.st_name, 1);
            if (symbol.st_shndx != SHN_UNDEF && (binding == STB_GLOBAL || binding == STB_WEAK) && name && *name) {
                names.emplace(name, strnlen(name, strings.sh_size - symbol.st_name));
            }
        }
    }
    return names;
}

TEST(Harrowin, UserInterfaceLibraryExportsTheHostsEntryOnly)
{
    // The host calls app::main() and nothing else of libApp; its thousands of
    // other names would be paged in and looked through by the loader with
    // every start. Losing the entry would leave the host unable to start.
    const std::set<std::string> exported = exportedNames(test::inBinDir("libApp.so"));
    const std::set<std::string> expected{"_ZN3app4mainERN6engine6EngineERK5QListI7QStringE"};
    EXPECT_EQ(exported, expected) << exported.size() << " names, the first: "
                                  << (exported.empty() ? std::string{} : *exported.begin());
    // The variant the tests link keeps the insides reachable.
    const std::set<std::string> internal = exportedNames(test::inBinDir("libApp_internal.so"));
    EXPECT_TRUE(internal.count(*expected.begin()));
    EXPECT_GT(internal.size(), 1000U);
}

} // namespace
} // namespace runner
