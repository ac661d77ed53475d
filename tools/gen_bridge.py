#!/usr/bin/env python3
"""Generates both sides of the core bridge from the core API table.

  gen_bridge.py --table core_api.json --ui-out DIR --core-out DIR

The user interface side gets PelloraWire (lazy symbol table) and PelloraImpl
(one typed method per function). The core side gets the C prototypes of
every export (include/core/wire_exports.h), one struct of named, typed
arguments per function (call_args.h), and one C export per function that
fills its struct and hands it to the stand-in's dispatcher
(wire_exports.cpp). Nothing here is edited by hand: change the table instead.
"""
import argparse
import json
import os
import re
import sys

ARG_TYPES = {"text", "text?", "uuid", "bool", "i32", "u32", "u64", "usize",
             "text list", "i32 list", "bytes"}
RESULT_TYPES = {"text", "text?", "bool", "bool?", "i32", "i32?", "i64", "usize", "f64",
                "text list", "i32 list?", "void", "stream of text", "stream of EventToUI"}
MODES = {"sync", "async", "stream"}
# Exports besides the wire_ functions: (name, result, parameters).
EXTRA_SYMBOLS = [("new_uint_8_list_0", "wire_uint_8_list*", "int32_t len"),
                 ("new_int_32_list_0", "wire_int_32_list*", "int32_t len"),
                 ("new_StringList_0", "wire_StringList*", "int32_t len"),
                 ("free_WireSyncReturn", "void", "WireSyncReturn result"),
                 ("store_post_object_hook", "void", "PelloraPostObjectFn hook")]

# Native parameter type of each argument word.
C_ARG = {"text": "wire_uint_8_list*", "text?": "wire_uint_8_list*", "uuid": "wire_uint_8_list*",
         "bool": "bool", "i32": "int32_t", "u32": "uint32_t", "u64": "uint64_t",
         "usize": "uintptr_t", "text list": "wire_StringList*", "i32 list": "wire_int_32_list*",
         "bytes": "wire_uint_8_list*"}
# Parameter type of the typed API method.
QT_ARG = {"text": "const QString&", "text?": "const std::optional<QString>&",
          "uuid": "const QUuid&", "bool": "bool", "i32": "qint32", "u32": "quint32",
          "u64": "quint64", "usize": "quint64", "text list": "const QStringList&",
          "i32 list": "const QList<qint32>&", "bytes": "const QByteArray&"}
# How a captured copy of the argument is stored (streams encode at listen time).
QT_CAPTURE = {"text": "QString", "text?": "std::optional<QString>", "uuid": "QUuid",
              "bool": "bool", "i32": "qint32", "u32": "quint32", "u64": "quint64",
              "usize": "quint64", "text list": "QStringList", "i32 list": "QList<qint32>",
              "bytes": "QByteArray"}
ENCODE = {"text": "p.encodeText({v})", "text?": "p.encodeOptText({v})",
          "uuid": "p.encodeUuid({v})", "bool": "{v}", "i32": "static_cast<int32_t>({v})",
          "u32": "static_cast<uint32_t>({v})", "u64": "static_cast<uint64_t>({v})",
          "usize": "static_cast<uintptr_t>({v})", "text list": "p.encodeStringList({v})",
          "i32 list": "p.encodeInt32List({v})", "bytes": "p.encodeBytes({v})"}
RESULT = {"text": ("QString", "decodeText"), "text?": ("std::optional<QString>", "decodeOptText"),
          "bool": ("bool", "decodeBool"), "bool?": ("std::optional<bool>", "decodeOptBool"),
          "i32": ("qint32", "decodeI32"), "i32?": ("std::optional<qint32>", "decodeOptI32"),
          "i64": ("qint64", "decodeI64"), "usize": ("quint64", "decodeUsize"),
          "f64": ("double", "decodeF64"), "text list": ("QStringList", "decodeTextList"),
          "i32 list?": ("std::optional<QList<qint32>>", "decodeOptI32List"),
          "void": ("void", "decodeVoid"),
          "stream of text": ("QString", "decodeText"),
          "stream of EventToUI": ("EventToUI", "decodeEventToUI")}
# Field type of each argument word in the core's argument structs. A session
# id (uuid) is kept in its 36-character text form, the key of every session
# table and of the call log; bytes stay a byte string so the call log writes
# them as it writes text.
CORE_FIELD = {"text": "std::string", "text?": "std::optional<std::string>",
              "uuid": "std::string", "bool": "bool", "i32": "int32_t", "u32": "uint32_t",
              "u64": "uint64_t", "usize": "uintptr_t", "text list": "std::vector<std::string>",
              "i32 list": "std::vector<int32_t>", "bytes": "std::string"}
SCALAR_DEFAULT = {"bool": "false", "i32": "0", "u32": "0", "u64": "0", "usize": "0"}
# How the export turns a parameter into its field; the take* functions copy
# a record out and release it (the core owns every record it is handed).
CORE_TAKE = {"text": "core::takeText({v})", "text?": "core::takeOptText({v})",
             "uuid": "core::takeUuid({v})", "bytes": "core::takeBytes({v})",
             "text list": "core::takeStringList({v})", "i32 list": "core::takeInt32List({v})"}
CORE_RESULT = {"text": "Text", "text?": "OptText", "bool": "Bool", "bool?": "OptBool",
               "i32": "Int", "i32?": "OptInt", "i64": "Int", "usize": "Int", "f64": "Double",
               "text list": "TextList", "i32 list?": "OptInt32List", "void": "Void",
               "stream of text": "TextStream", "stream of EventToUI": "EventStream"}


def fail(msg):
    sys.exit("gen_bridge: " + msg)


def load(path):
    with open(path, encoding="utf-8") as f:
        table = json.load(f)
    seen = set()
    for fn in table:
        name = fn["name"]
        if not re.fullmatch(r"[a-z][a-z0-9_]*", name):
            fail("bad function name %r" % name)
        if name in seen:
            fail("function %s listed twice" % name)
        seen.add(name)
        if fn["mode"] not in MODES:
            fail("%s: unknown mode %r" % (name, fn["mode"]))
        if fn["result"] not in RESULT_TYPES:
            fail("%s: unknown result %r" % (name, fn["result"]))
        if (fn["mode"] == "stream") != fn["result"].startswith("stream of"):
            fail("%s: mode and result disagree" % name)
        for a in fn["args"]:
            if a["type"] not in ARG_TYPES:
                fail("%s: unknown argument type %r" % (name, a["type"]))
            if not re.fullmatch(r"[A-Za-z][A-Za-z0-9]*", a["name"]):
                fail("%s: bad argument name %r" % (name, a["name"]))
    return table


def write_file(path, text):
    # Always written: the build runs this only when its inputs changed, and
    # an output left older than its inputs would make it run every time.
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def c_params(fn):
    params = []
    if fn["mode"] != "sync":
        params.append("int64_t port_")
    params += ["%s %s" % (C_ARG[a["type"]], a["name"]) for a in fn["args"]]
    return ", ".join(params) if params else "void"


def c_ret(fn):
    return "WireSyncReturn" if fn["mode"] == "sync" else "void"


def fn_type(fn):
    types = []
    if fn["mode"] != "sync":
        types.append("int64_t")
    types += [C_ARG[a["type"]] for a in fn["args"]]
    return "%s (*)(%s)" % (c_ret(fn), ", ".join(types))


HEADER = "// Generated by tools/gen_bridge.py from core/api/core_api.json. Do not edit.\n"


def gen_wire(table, out):
    h = [HEADER, "#pragma once\n", '#include "core/wire_abi.h"\n',
         "#include <array>", "#include <functional>\n", "namespace bridge {\n",
         "// Looks a symbol up by name; answers null when the image has none.",
         "using SymbolLookup = std::function<void*(const char*)>;\n",
         "// The core's exports, each looked up on first use and kept for the",
         "// engine's lifetime. Throws SymbolLookupError for a missing symbol.",
         "class PelloraWire {", "public:",
         "    explicit PelloraWire(SymbolLookup lookup);",
         "    static constexpr int kSymbolCount = %d;" % (len(table) + len(EXTRA_SYMBOLS))]
    for name, ret, params in EXTRA_SYMBOLS:
        h.append("    using Fn_%s = %s (*)(%s);" % (name, ret, params))
        h.append("    Fn_%s %s();" % (name, name))
    for fn in table:
        h.append("    using Fn_wire_%s = %s;" % (fn["name"], fn_type(fn)))
        h.append("    Fn_wire_%s wire_%s();" % (fn["name"], fn["name"]))
    h += ["", "private:", "    void* resolve(int index, const char* name);",
          "    SymbolLookup lookup_;", "    std::array<void*, kSymbolCount> addresses_{};",
          "};\n", "} // namespace bridge"]
    c = [HEADER, '#include "bridge/pellora_wire.h"\n',
         '#include "bridge/bridge_errors.h"\n', "#include <utility>\n",
         "namespace bridge {\n",
         "PelloraWire::PelloraWire(SymbolLookup lookup) : lookup_(std::move(lookup)) {}\n",
         "void* PelloraWire::resolve(int index, const char* name)", "{",
         "    void*& slot = addresses_[static_cast<size_t>(index)];",
         "    if (!slot) {", "        slot = lookup_ ? lookup_(name) : nullptr;",
         "        if (!slot) {", "            throw SymbolLookupError(name);", "        }",
         "    }", "    return slot;", "}\n"]
    index = 0
    for name, _, _ in EXTRA_SYMBOLS:
        c += ["PelloraWire::Fn_%s PelloraWire::%s()" % (name, name), "{",
              '    return reinterpret_cast<Fn_%s>(resolve(%d, "%s"));' % (name, index, name),
              "}\n"]
        index += 1
    for fn in table:
        n = fn["name"]
        c += ["PelloraWire::Fn_wire_%s PelloraWire::wire_%s()" % (n, n), "{",
              '    return reinterpret_cast<Fn_wire_%s>(resolve(%d, "wire_%s"));' % (n, index, n),
              "}\n"]
        index += 1
    c.append("} // namespace bridge")
    write_file(os.path.join(out, "pellora_wire.h"), "\n".join(h) + "\n")
    write_file(os.path.join(out, "pellora_wire.cpp"), "\n".join(c) + "\n")


def method_sig(fn, qualified):
    rtype, _ = RESULT[fn["result"]]
    if fn["mode"] == "sync":
        ret = rtype
    elif fn["mode"] == "async":
        ret = "QFuture<%s>" % rtype
    else:
        ret = "Stream<%s>" % rtype
    params = ", ".join("%s %s" % (QT_ARG[a["type"]], a["name"]) for a in fn["args"])
    name = ("PelloraImpl::" if qualified else "") + fn["method"]
    return "%s %s(%s)" % (ret, name, params)


def gen_impl(table, out):
    h = [HEADER, "#pragma once\n", '#include "bridge/bridge_stream.h"',
         '#include "bridge/event_to_ui.h"\n', "#include <QByteArray>",
         "#include <QFuture>", "#include <QList>", "#include <QString>", "#include <QStringList>",
         "#include <QUuid>\n", "#include <memory>", "#include <optional>\n",
         "namespace bridge {\n", "class PelloraPlatform;\n",
         "// The typed API of the core library in one window engine: one method per",
         "// exported function. sync methods answer at once (and throw BridgeError),",
         "// async methods answer a future, stream methods a stream that calls the",
         "// core only when it is listened to.",
         "class PelloraImpl {", "public:",
         "    explicit PelloraImpl(std::unique_ptr<PelloraPlatform> platform);",
         "    ~PelloraImpl();", "    PelloraImpl(const PelloraImpl&) = delete;",
         "    PelloraImpl& operator=(const PelloraImpl&) = delete;\n",
         "    PelloraPlatform& platform() { return *platform_; }\n"]
    for fn in table:
        h.append("    %s;" % method_sig(fn, False))
    h += ["", "private:", "    std::unique_ptr<PelloraPlatform> platform_;", "};\n",
          "} // namespace bridge"]
    c = [HEADER, '#include "bridge/pellora_impl.h"\n',
         '#include "bridge/pellora_platform.h"\n', "namespace bridge {\n",
         "PelloraImpl::PelloraImpl(std::unique_ptr<PelloraPlatform> platform)",
         "    : platform_(std::move(platform))", "{", "}\n",
         "PelloraImpl::~PelloraImpl() = default;\n"]
    for fn in table:
        n = fn["name"]
        rtype, decoder = RESULT[fn["result"]]
        argnames = ", ".join('"%s"' % a["name"] for a in fn["args"])
        c.append(method_sig(fn, True))
        c.append("{")
        c.append('    static const CallMeta meta{"%s", {%s}};' % (n, argnames))
        enc = [ENCODE[a["type"]].format(v=a["name"]) for a in fn["args"]]
        if fn["mode"] != "stream":
            c.append("    PelloraPlatform& p = *platform_;")
        if fn["mode"] == "sync":
            c.append("    return p.executeSync<%s>(meta, [&]() {" % rtype)
            c.append("        const auto fn = p.wire().wire_%s();" % n)
            c.append("        return fn(%s);" % ", ".join(enc))
            c.append("    }, &%s);" % decoder)
        elif fn["mode"] == "async":
            # Look the symbol up before any argument record is allocated, so
            # a missing symbol leaks nothing.
            c.append("    const auto fn = p.wire().wire_%s();" % n)
            for i, a in enumerate(fn["args"]):
                c.append("    auto* a%d = %s;" % (i, enc[i])) if not a["type"] in (
                    "bool", "i32", "u32", "u64", "usize") else c.append(
                    "    const auto a%d = %s;" % (i, enc[i]))
            call_args = ", ".join(["port"] + ["a%d" % i for i in range(len(fn["args"]))])
            c.append("    return p.executeAsync<%s>(meta, [=](int64_t port) { fn(%s); }, &%s);"
                     % (rtype, call_args, decoder))
        else:
            caps = ", ".join("%s = %s(%s)" % (a["name"] + "_", QT_CAPTURE[a["type"]], a["name"])
                             for a in fn["args"])
            # Streams encode their arguments when they are listened to, on
            # the platform the lambda captured.
            c.append("    return platform_->executeStream<%s>(meta, [pp = platform_.get()%s](int64_t port) {" % (
                rtype, (", " + caps) if caps else ""))
            c.append("        PelloraPlatform& p = *pp;")
            c.append("        const auto fn = p.wire().wire_%s();" % n)
            enc2 = [ENCODE[a["type"]].format(v=a["name"] + "_") for a in fn["args"]]
            c.append("        fn(%s);" % ", ".join(["port"] + enc2))
            c.append("    }, &%s);" % decoder)
        c.append("}\n")
    c.append("} // namespace bridge")
    write_file(os.path.join(out, "pellora_impl.h"), "\n".join(h) + "\n")
    write_file(os.path.join(out, "pellora_impl.cpp"), "\n".join(c) + "\n")


def gen_exports_header(table, out):
    h = [HEADER, "#pragma once\n",
         "// Every C export of the core: the list allocators, the release of sync",
         "// results, the post hook, and one wire_ function per API function.\n",
         '#include "core/wire_abi.h"\n', "#ifdef __cplusplus", 'extern "C" {', "#endif\n"]
    for name, ret, params in EXTRA_SYMBOLS:
        h.append("%s %s(%s);" % (ret, name, params))
    h.append("")
    for fn in table:
        h.append("%s wire_%s(%s);" % (c_ret(fn), fn["name"], c_params(fn)))
    h += ["\n#ifdef __cplusplus", "}", "#endif"]
    os.makedirs(os.path.join(out, "include", "core"), exist_ok=True)
    write_file(os.path.join(out, "include", "core", "wire_exports.h"), "\n".join(h) + "\n")


def gen_args(table, out):
    h = [HEADER, "#pragma once\n", '#include "function_info.h"\n', "#include <cstdint>",
         "#include <optional>", "#include <string>", "#include <vector>\n",
         "// The arguments of each API function, by name. kInfo describes the",
         "// function; forEachField visits (name, value) in the table's order.",
         "namespace core::args {\n"]
    for index, fn in enumerate(table):
        n = fn["name"]
        h.append("struct %s {" % n)
        h.append('    static constexpr FunctionInfo kInfo{"%s", Mode::%s, ResultKind::%s, %d};' % (
            n, fn["mode"].capitalize(), CORE_RESULT[fn["result"]], index))
        for a in fn["args"]:
            init = SCALAR_DEFAULT.get(a["type"])
            h.append("    %s %s%s;" % (CORE_FIELD[a["type"]], a["name"],
                                       " = %s" % init if init else ""))
        h.append("")
        h.append("    template <class F>")
        h.append("    void forEachField(F&&%s) const" % (" f" if fn["args"] else ""))
        h.append("    {")
        for a in fn["args"]:
            h.append('        f("%s", %s);' % (a["name"], a["name"]))
        h.append("    }")
        h.append("};\n")
    h.append("} // namespace core::args")
    write_file(os.path.join(out, "call_args.h"), "\n".join(h) + "\n")


def gen_core(table, out):
    c = [HEADER, '#include "core/wire_exports.h"\n', '#include "call_args.h"', '#include "dispatch.h"',
         '#include "wire_args.h"\n',
         "#define PELLORA_EXPORT extern \"C\" __attribute__((visibility(\"default\"), used))\n"]
    for fn in table:
        n = fn["name"]
        c.append("PELLORA_EXPORT %s wire_%s(%s)" % (c_ret(fn), n, c_params(fn)))
        c.append("{")
        c.append("    return core::dispatch%s<core::args::%s>(%s[&] {" % (
            fn["mode"].capitalize(), n, "port_, " if fn["mode"] != "sync" else ""))
        fields = []
        for a in fn["args"]:
            take = CORE_TAKE.get(a["type"], "{v}").format(v=a["name"])
            fields.append(".%s = %s" % (a["name"], take))
        # Designated initialisers run in order, so records are taken (and
        # released) in parameter order, as the caller handed them over.
        c.append("        return core::args::%s{%s};" % (n, ", ".join(fields)))
        c.append("    });")
        c.append("}\n")
    write_file(os.path.join(out, "wire_exports.cpp"), "\n".join(c) + "\n")



def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--table", required=True)
    ap.add_argument("--ui-out")
    ap.add_argument("--core-out")
    args = ap.parse_args()
    table = load(args.table)
    if args.ui_out:
        os.makedirs(os.path.join(args.ui_out, "bridge"), exist_ok=True)
        out = os.path.join(args.ui_out, "bridge")
        gen_wire(table, out)
        gen_impl(table, out)
    if args.core_out:
        os.makedirs(args.core_out, exist_ok=True)
        gen_exports_header(table, args.core_out)
        gen_args(table, args.core_out)
        gen_core(table, args.core_out)


if __name__ == "__main__":
    main()
