# Precompiled headers: the standard, Boost, JSON, Qt and GoogleTest headers our
# sources include again and again are parsed once per library, and once for all
# test programs of a kind, instead of once per source. Only third-party headers
# go in, so a change to one of our own headers rebuilds no more than before.
# A library takes them where parsing is a good part of its sources' compile
# time and it has enough sources to repay building them (the Qt libraries,
# vesk_common, service_lib, the core); most of the rest goes to code generation.
#
# Every preset builds with them, so a source that leans on one of these headers
# without including it still builds wherever we build.

set(PELLORA_PCH_STD
  <algorithm> <atomic> <chrono> <cstdint> <cstring> <filesystem> <fstream> <functional>
  <map> <memory> <mutex> <optional> <sstream> <string> <string_view> <thread> <utility>
  <variant> <vector>)
set(PELLORA_PCH_ASIO
  <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp> <boost/asio/detached.hpp>
  <boost/asio/io_context.hpp> <boost/asio/ip/tcp.hpp> <boost/asio/read.hpp>
  <boost/asio/redirect_error.hpp> <boost/asio/steady_timer.hpp> <boost/asio/use_awaitable.hpp>
  <boost/asio/write.hpp> <spdlog/spdlog.h>)
set(PELLORA_PCH_JSON <nlohmann/json.hpp>)
set(PELLORA_PCH_QT_CORE
  <QByteArray> <QCoreApplication> <QFuture> <QHash> <QJsonArray> <QJsonDocument> <QJsonObject>
  <QList> <QObject> <QPointer> <QPromise> <QString> <QStringList> <QTimer> <QUrl> <QUuid>
  <QVariant> <QtDebug>)
set(PELLORA_PCH_QT_WIDGETS ${PELLORA_PCH_QT_CORE}
  <QApplication> <QGuiApplication> <QHBoxLayout> <QKeyEvent> <QLabel> <QLineEdit>
  <QMouseEvent> <QPainter> <QPushButton> <QScreen> <QVBoxLayout> <QWidget>)
set(PELLORA_PCH_GTEST <gtest/gtest.h> <gmock/gmock.h>)

# pellora_precompile(target family...): precompiles the standard headers and
# those of each family (ASIO, JSON, QT_CORE, QT_WIDGETS) for a library. A
# QtCore-only library takes QT_CORE, never QT_WIDGETS: the widget headers
# would reach its sources through the precompiled copy.
function(pellora_precompile target)
  set(headers ${PELLORA_PCH_STD})
  foreach(family ${ARGN})
    list(APPEND headers ${PELLORA_PCH_${family}})
  endforeach()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# Test programs are compiled with other flags than libraries (-fPIE instead of
# -fPIC), so they share precompiled headers of their own, one per kind of test
# main, each built by a small program of that kind (tests/support). A program
# may use them only if it defines every macro its holder was built with, so
# the holders link nothing but GoogleTest and their Qt module: Boost and
# spdlog bring definitions that not every test program has.
function(pellora_precompile_test_holder target)
  cmake_parse_arguments(A "QT;WIDGETS" "" "" ${ARGN})
  set(headers ${PELLORA_PCH_STD} ${PELLORA_PCH_GTEST})
  if(A_WIDGETS)
    list(APPEND headers ${PELLORA_PCH_QT_WIDGETS})
  elseif(A_QT)
    list(APPEND headers ${PELLORA_PCH_QT_CORE})
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()
