#!/usr/bin/env bash
# Times the DSC resource through a real DSC v3 engine, given by path (built
# by hand outside the project), against a floor resource in the same engine:
# a command resource whose test is the least the resource's test does
# (kuvo_bench_floor.exe dsc-test: the service check, the look at its
# process, the key's reads, the instance printed), with a schema of plain
# properties. Both run under Wine through a wrapper the engine finds, in paired
# repetitions whose order alternates, on a machine that holds the instance
# with the service running it.
#   bench/engine.sh ENGINE [REPETITIONS]      (default 15)
# ENGINE is the engine's binary, e.g. /opt/dscbuild/v3.2.3/target/release/dsc.
# MANIFEST names another manifest than the build's to time the resource with,
# KUVO_TOOL another build's kuvoproxy.exe.
set -euo pipefail
engine=$(realpath "$1")
repetitions=${2:-15}
cd "$(dirname "$0")/.."
cmake --preset windows >/dev/null
cmake --build --preset windows --target kuvo_bench >/dev/null
bin=$(pwd)/build/windows
manifest=$(realpath "${MANIFEST:-$bin/kuvoproxy.dsc.resource.json}")
tool=$(realpath "${KUVO_TOOL:-$bin/kuvoproxy.exe}")
unset WINEPREFIX  # a prefix of its own, whatever the shell had
. scripts/wine-env.sh
work=$(mktemp -d)
trap 'rm -rf "$work"; kuvo_wine_cleanup' EXIT

# Each manifest in a folder of its own, with the wrapper it names: the engine
# looks for manifests in DSC_RESOURCE_PATH alone and makes that its PATH, so
# each wrapper brings back the PATH that finds Wine.
mkdir -p "$work/resource" "$work/floor"
printf '#!/bin/sh\nPATH=%q exec wine %q "$@"\n' "$PATH" "$tool" \
  >"$work/resource/kuvoproxy"
printf '#!/bin/sh\nPATH=%q exec wine %q dsc-test\n' "$PATH" "$bin/kuvo_bench_floor.exe" \
  >"$work/floor/kuvofloor"
chmod +x "$work/resource/kuvoproxy" "$work/floor/kuvofloor"
cp "$manifest" "$work/resource/kuvoproxy.dsc.resource.json"
cat >"$work/floor/kuvofloor.dsc.resource.json" <<'EOF'
{
  "$schema": "https://aka.ms/dsc/schemas/v3/bundled/resource/manifest.json",
  "type": "Obrin.QEZHRN/KUVOProxyFloor",
  "version": "1.0.0",
  "get": {"executable": "kuvofloor", "input": "stdin"},
  "test": {"executable": "kuvofloor", "input": "stdin", "return": "stateAndDiff"},
  "schema": {
    "embedded": {
      "$schema": "https://json-schema.org/draft/2020-12/schema",
      "type": "object",
      "properties": {
        "configType": {"type": "string"},
        "proxyUrl": {"type": "string"},
        "proxyBypass": {"type": "string"},
        "serviceRunsIt": {"type": "boolean"},
        "_inDesiredState": {"type": "boolean"}
      }
    }
  }
}
EOF
instance='{"configType":"manual","proxyUrl":"http://proxy.example.com:8080","proxyBypass":"*.example.com"}'
for type in Obrin.QEZHRN/KUVOProxy Obrin.QEZHRN/KUVOProxyFloor; do
  printf '{"$schema":"https://aka.ms/dsc/schemas/v3/bundled/config/document.json","resources":[{"name":"proxy","type":"%s","properties":%s}]}\n' \
    "$type" "$instance" >"$work/${type#*/}.dsc.json"
done

wine "$bin/kuvo_machine_setup.exe" >/dev/null
wine sc start kuvoservice >/dev/null 2>&1
wine "$tool" manual http://proxy.example.com:8080 -bypass '*.example.com' -r >/dev/null

DSC_RESOURCE_PATH="$work/resource:$work/floor" \
  python3 - "$engine" "$repetitions" "$instance" "$work" "$manifest" "$tool" <<'EOF'
import os, statistics, subprocess, sys, time

engine, repetitions, instance, work, manifest, tool = sys.argv[1:7]
repetitions = int(repetitions)
resource, floor = "Obrin.QEZHRN/KUVOProxy", "Obrin.QEZHRN/KUVOProxyFloor"


def command(kind, type_):
    if kind == "resource test":
        return [engine, "resource", "test", "-r", type_, "-i", instance]
    return [engine, "config", "test", "-f", os.path.join(work, type_.split("/")[1] + ".dsc.json")]


def timed(argv):
    start = time.perf_counter()
    result = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    elapsed = (time.perf_counter() - start) * 1000
    return elapsed, result


# Each must succeed and find the machine in desired state.
for kind in ("resource test", "config test"):
    for type_ in (resource, floor):
        _, result = timed(command(kind, type_))
        text = result.stdout.decode("utf-8", "replace")
        if result.returncode != 0 or '"inDesiredState":true' not in text.replace(" ", ""):
            sys.exit("%s of %s failed (%d): %s %s" % (kind, type_, result.returncode, text,
                                                      result.stderr.decode("utf-8", "replace")[-2000:]))
        if type_ == resource or kind == "config test":
            print("%s of %s: %s" % (kind, type_, text.strip()[:400]))
version = subprocess.run([engine, "--version"], stdout=subprocess.PIPE).stdout.decode().strip()
print("engine: %s (%s); manifest: %s; exe: %s; repetitions: %d (medians)" % (
    version, engine, manifest, tool, repetitions))
for kind in ("resource test", "config test"):
    tool_ms, floor_ms, ratios = [], [], []
    for i in range(repetitions):
        pair = [(resource, tool_ms), (floor, floor_ms)]
        if i % 2:
            pair.reverse()
        got = {}
        for type_, series in pair:
            got[type_] = timed(command(kind, type_))[0]
            series.append(got[type_])
        ratios.append(got[resource] / got[floor])
    print("dsc %-13s %7.1f ms  floor resource %7.1f ms  ratio %.3f (goal <= 1.10)" % (
        kind, statistics.median(tool_ms), statistics.median(floor_ms), statistics.median(ratios)))
EOF
