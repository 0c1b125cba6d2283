#!/usr/bin/env python3
"""Packs a built Windows executable into the players' download:
velmora-updater-VERSION-win64.zip (the executable and its console companion
velmora-updater.com, signed when a key is given; ПРОЧТИ.txt; LICENSE;
THIRD-PARTY-NOTICES.txt) and beside it its
SHA-256 in velmora-updater-VERSION-win64.zip.sha256.

    pack.py --versions VERSIONS_TSV --only-check-versions [--allow-stale-libraries]
    pack.py --exe EXE --com COM --map LINK_MAP --versions VERSIONS_TSV --version VERSION
            --out-dir DIR --build-dir DIR [--epoch SECONDS] [--allow-stale-libraries]
            [--sign-pkcs12 FILE | --sign-pkcs11-key URI --sign-pkcs11-module FILE --sign-certs FILE]
            [--sign-password-file FILE] [--timestamp-url URL]

Before anything is written the executable passes the executable checks
(tests/windows/check_executable.py), so does the companion, no shipped
library is older than the newest version Debian lists (a security fix not
built in) unless --allow-stale-libraries says so, and the link map shows a notice for
every library linked in (tools/package/notices.py). A signed program is
checked with `osslsigncode verify` and passes the executable checks again.
The zip is the same bytes for the same inputs: its members in a fixed order,
each with the time --epoch (the commit's time) and fixed attributes."""

import argparse
import hashlib
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import zipfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
OBJDUMP = "x86_64-w64-mingw32-objdump"
EXE_NAME = "velmora-updater.exe"
COM_NAME = "velmora-updater.com"


def fail(message):
    print(f"pack: {message}", file=sys.stderr)
    sys.exit(1)


def run(command, what):
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        fail(f"{what} failed ({result.returncode}):\n{result.stdout}{result.stderr}")
    return result.stdout


def check_executable(version, exe):
    print(run([sys.executable, str(ROOT / "tests/windows/check_executable.py"), OBJDUMP, version, str(exe)],
              f"the executable check of {exe.name}"), end="")


def players_text(source):
    """The readme as Notepad of every Windows 10 and 11 reads it: UTF-8 with
    a byte-order mark and Windows line ends."""
    text = source.read_text(encoding="utf-8").replace("\r\n", "\n")
    return "\ufeff".encode("utf-8") + text.replace("\n", "\r\n").encode("utf-8")


PKCS11_ENGINE = "/usr/lib/x86_64-linux-gnu/engines-3/pkcs11.so"  # Debian's libengine-pkcs11-openssl


def sign(exe, out, args, work):
    """Signs exe into out with osslsigncode, with the key of a PKCS#12 file or
    of a PKCS#11 token (a URI), and verifies the signature against the
    signing certificate's own chain and the system's CAs. The password (the
    token's PIN) is read from its file by osslsigncode itself."""
    chain = work / "chain.pem"
    if args.sign_pkcs12:
        key = ["-pkcs12", str(args.sign_pkcs12)]
        run(["openssl", "pkcs12", "-in", str(args.sign_pkcs12), "-nokeys", "-passin",
             f"file:{args.sign_password_file}", "-out", str(chain)], "reading the certificates of the PKCS#12 file")
    else:
        key = ["-pkcs11engine", PKCS11_ENGINE, "-pkcs11module", str(args.sign_pkcs11_module),
               "-certs", str(args.sign_certs), "-key", args.sign_pkcs11_key]
        shutil.copyfile(args.sign_certs, chain)
    command = ["osslsigncode", "sign", *key, "-readpass", str(args.sign_password_file),
               "-h", "sha256", "-n", "Velmora translation updater", "-in", str(exe), "-out", str(out)]
    if args.timestamp_url:
        command[2:2] = ["-ts", args.timestamp_url]
    run(command, "signing")
    system = pathlib.Path("/etc/ssl/certs/ca-certificates.crt")
    trusted = work / "trusted.pem"
    trusted.write_bytes(chain.read_bytes() + (system.read_bytes() if system.exists() else b""))
    print(run(["osslsigncode", "verify", "-in", str(out), "-CAfile", str(trusted)], "verifying the signature"),
          end="")


def stale_libraries(versions):
    """The libraries of VERSIONS_TSV (name, version used, newest listed, ...)
    built from an older version than the newest listed."""
    stale = []
    for line in versions.read_text(encoding="utf-8").splitlines():
        fields = line.split("\t")
        if len(fields) >= 3 and fields[1] != fields[2]:
            stale.append(f"{fields[0]} {fields[1]} (listed: {fields[2]})")
    return stale


def check_versions(versions, allowed):
    """Stops, naming them, when libraries are older than listed, unless
    allowed; returns them."""
    stale = stale_libraries(versions)
    if stale and not allowed:
        fail("a newer version of a shipped library is listed, but could not be built:\n  "
             + "\n  ".join(stale) + "\nNo package made. Try again when Debian's mirror has the sources, or pass "
             "--allow-stale-libraries to package anyway (the versions go into the notices).")
    for line in stale:
        print(f"pack: WARNING: packaging an older library than listed, as asked: {line}", file=sys.stderr)
    return stale


def write_zip(path, members, epoch):
    """members: [(name, bytes)], written in this order with one time."""
    import time
    stamp = time.gmtime(max(epoch, 315532800))[:6]  # a zip's times start in 1980
    with zipfile.ZipFile(path, "w") as z:
        for name, data in members:
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 0  # MS-DOS attributes: the same wherever it is packed
            info.external_attr = 0x20  # archive
            # Python marks the Russian name as UTF-8 (flag bit 11); without
            # the mark Windows would read it in code page 866.
            z.writestr(info, data, compresslevel=9)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--versions", required=True, type=pathlib.Path)
    parser.add_argument("--only-check-versions", action="store_true")
    parser.add_argument("--allow-stale-libraries", action="store_true")
    parser.add_argument("--exe", type=pathlib.Path)
    parser.add_argument("--com", type=pathlib.Path, help="the console companion")
    parser.add_argument("--map", type=pathlib.Path)
    parser.add_argument("--version")
    parser.add_argument("--out-dir", type=pathlib.Path)
    parser.add_argument("--build-dir", type=pathlib.Path)
    parser.add_argument("--epoch", type=int, default=int(os.environ.get("SOURCE_DATE_EPOCH", "0")))
    parser.add_argument("--sign-pkcs12", type=pathlib.Path, help="a PKCS#12 file with the key and its chain")
    parser.add_argument("--sign-pkcs11-key", help="the key on a token, as a PKCS#11 URI")
    parser.add_argument("--sign-pkcs11-module", type=pathlib.Path, help="the token's PKCS#11 module")
    parser.add_argument("--sign-certs", type=pathlib.Path, help="the certificate chain of the token's key (PEM)")
    parser.add_argument("--sign-password-file", type=pathlib.Path, help="the PKCS#12 password or the token's PIN")
    parser.add_argument("--timestamp-url")
    args = parser.parse_args()
    stale = check_versions(args.versions, args.allow_stale_libraries)
    if args.only_check_versions:
        return
    for name in ("exe", "com", "map", "version", "out_dir", "build_dir"):
        if getattr(args, name) is None:
            parser.error(f"--{name.replace('_', '-')} is needed to pack")
    token = (args.sign_pkcs11_key, args.sign_pkcs11_module, args.sign_certs)
    signing = bool(args.sign_pkcs12) or any(token)
    if args.sign_pkcs12 and any(token):
        fail("sign either with --sign-pkcs12 or with a token (--sign-pkcs11-key), not both")
    if any(token) and not all(token):
        fail("a token needs --sign-pkcs11-key, --sign-pkcs11-module and --sign-certs")
    if signing != bool(args.sign_password_file):
        fail("signing needs --sign-password-file, and --sign-password-file needs a key to sign with")
    if args.timestamp_url and not signing:
        fail("--timestamp-url needs a certificate to sign with")

    check_executable(args.version, args.exe)
    check_executable(args.version, args.com)
    args.out_dir.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="velmora-pack-") as tmp:
        work = pathlib.Path(tmp)
        notices = work / "THIRD-PARTY-NOTICES.txt"
        # Qt's Russian translation is data in the program's own resources,
        # which the link map cannot tell apart.
        translations = [f"qt6-translations-l10n\t{fields[1]}\tQt's Russian texts (qtbase_ru.qm), compiled into "
                        "the program as a resource"
                        for fields in (line.split("\t") for line in args.versions.read_text().splitlines())
                        if fields[0] == "qt6-translations-l10n"]
        if not translations:
            fail(f"{args.versions} does not list qt6-translations-l10n, whose translation the program holds")
        run([sys.executable, str(ROOT / "tools/package/notices.py"), "--versions", str(args.versions),
             "--map", str(args.map), "--out", str(notices), "--project-archives-under", str(args.build_dir),
             "--extra", translations[0]],
            "the third-party notices")
        notices_bytes = notices.read_bytes()
        if stale:
            note = ("\r\nСобрано из библиотек старше новейших выпущенных версий (разрешено явно):\r\n"
                    "Built from libraries older than their newest listed versions (explicitly allowed):\r\n"
                    + "\r\n".join(stale) + "\r\n")
            notices_bytes += note.encode("utf-8")
        (args.out_dir / "THIRD-PARTY-NOTICES.txt").write_bytes(notices_bytes)

        exe, com = args.exe, args.com
        if signing:
            exe, com = work / EXE_NAME, work / COM_NAME
            for unsigned, signed in ((args.exe, exe), (args.com, com)):
                sign(unsigned, signed, args, work)
                check_executable(args.version, signed)
        shutil.copyfile(exe, args.out_dir / EXE_NAME)
        shutil.copyfile(com, args.out_dir / COM_NAME)

        zip_name = f"velmora-updater-{args.version}-win64.zip"
        zip_path = args.out_dir / zip_name
        zip_path.unlink(missing_ok=True)
        write_zip(zip_path, [
            (EXE_NAME, exe.read_bytes()),
            (COM_NAME, com.read_bytes()),
            ("ПРОЧТИ.txt", players_text(ROOT / "tools/package/ПРОЧТИ.txt")),
            ("LICENSE", (ROOT / "LICENSE").read_text(encoding="utf-8").replace("\n", "\r\n").encode("utf-8")),
            ("THIRD-PARTY-NOTICES.txt", notices_bytes),
        ], args.epoch)
    digest = hashlib.sha256(zip_path.read_bytes()).hexdigest()
    # The format of sha256sum, which `sha256sum -c` and PowerShell users can check.
    (args.out_dir / f"{zip_name}.sha256").write_text(f"{digest}  {zip_name}\n")
    print(f"package: {zip_path}")
    for info in zipfile.ZipFile(zip_path).infolist():
        print(f"  {info.file_size:>10}  {info.filename}")
    print(f"SHA-256: {digest}")


if __name__ == "__main__":
    main()
