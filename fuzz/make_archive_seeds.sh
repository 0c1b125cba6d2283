#!/usr/bin/env bash
# Remakes the seeds of archive_bytes_fuzz in fuzz/corpus/archive_bytes: small
# release-like archives as real ZIP writers make them (Info-ZIP zip, bsdtar,
# Python's zipfile, libzip's ziptool), some with Zip64 records, data
# descriptors and comments, and the member names of fuzz/corpus/archive as
# real archives. The seeds are committed; run this only to change them.
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=$PWD/fuzz/corpus/archive_bytes
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$OUT"
rm -f "$OUT"/*.zip

# A release-like tree: a patch file per target, a copy tree.
tree=$WORK/tree
mkdir -p "$tree/patch/ch_sel" "$tree/patch/ch1" "$tree/patch/copy/chapter1/lang"
printf '{"append": "translated translated translated", "translation_version": "1.0"}' > "$tree/patch/ch_sel/data.win.json"
printf '{"append": "translated", "translation_version": "1.0"}' > "$tree/patch/ch1/data.win.json"
printf '{"version": "1.0"}' > "$tree/patch/copy/ru_data.json"
printf 'Привет, мир! %.0s' {1..20} > "$tree/patch/copy/chapter1/lang/текст.json"
touch -d '2024-03-05 07:08:09' "$tree"/patch/*/* "$tree"/patch/copy/chapter1/lang/*

(cd "$tree" && zip -q -X -r -z "$OUT/infozip.zip" patch <<< "release 1.0")
(cd "$tree" && zip -q -X -r -0 "$OUT/infozip-stored.zip" patch/ch1 patch/copy/ru_data.json)
# Streamed: data descriptors and Zip64 records, as zip writes from a pipe.
(cd "$tree" && printf 'streamed member' | zip -q "$OUT/infozip-stream-zip64.zip" -)
(cd "$tree" && bsdtar --format zip -cf "$OUT/bsdtar.zip" patch)
(cd "$tree" && bsdtar --format zip --options zip:compression=store -cf "$OUT/bsdtar-stored.zip" patch/ch1)

python3 - "$OUT" "$PWD/fuzz/corpus/archive" <<'PY'
import os, sys, zipfile
out, names_dir = sys.argv[1], sys.argv[2]
when = (2024, 3, 5, 7, 8, 10)

def info(name, method=zipfile.ZIP_DEFLATED):
    i = zipfile.ZipInfo(name, when)
    i.compress_type = method
    return i

with zipfile.ZipFile(f"{out}/python.zip", "w") as z:
    z.comment = b"python zipfile"
    z.writestr(info("patch/"), b"")
    z.writestr(info("patch/ch_sel/data.win.json"), b'{"append": "x" }' * 8)
    z.writestr(info("patch/copy/ru_data.json", zipfile.ZIP_STORED), b'{"version": "1.0"}')
# Zip64 extra fields in the local headers.
with zipfile.ZipFile(f"{out}/python-zip64.zip", "w") as z:
    for name in ("patch/ch_sel/data.win.json", "patch/ch1/data.win.json"):
        with z.open(info(name), "w", force_zip64=True) as f:
            f.write(b'{"append": "translated"}' * 4)
# The names of the line-format seeds of archive_fuzz, as real archives
# (links and "~" places are that harness's own; here they are plain names).
for seed in sorted(os.listdir(names_dir)):
    with zipfile.ZipFile(f"{out}/names-{seed}.zip", "w") as z:
        for line in open(os.path.join(names_dir, seed), encoding="utf-8").read().splitlines():
            if not line or line.startswith("@"):
                continue
            name = line.replace("~", "outside")
            if line.startswith("/"):
                z.writestr(info(name[1:].rstrip("/") + "/", zipfile.ZIP_STORED), b"")
            else:
                z.writestr(info(name), name.encode())
PY

rm -f "$WORK/libzip.zip"
ziptool -n "$WORK/libzip.zip" add_dir patch/ add patch/ch1/data.win.json '{"append": "translated"}' \
  add patch/copy/ru_data.json '{"version": "1.0"}' set_archive_comment "libzip" > /dev/null
cp "$WORK/libzip.zip" "$OUT/libzip.zip"
ls -l "$OUT"
