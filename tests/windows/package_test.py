#!/usr/bin/env python3
"""The players' download made from the stage's executable by
tools/package/pack.py: signed with a throwaway certificate, the signature
verifies, the signed executable passes the executable checks and starts
under Wine, the zip holds exactly it with the readme, the licence and the
notices, the .sha256 file names the zip's digest, and packing the same
inputs twice gives the same zip.

    package_test.py WINE_RUN EXE VERSIONS_TSV VERSION BUILD_DIR OPENSSL
"""

import hashlib
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

WINE_RUN, EXE, VERSIONS, VERSION, BUILD_DIR, OPENSSL = sys.argv[1:7]
ROOT = pathlib.Path(__file__).resolve().parents[2]
ZIP_NAME = f"velmora-updater-{VERSION}-win64.zip"
MEMBERS = ["velmora-updater.exe", "velmora-updater.com", "ПРОЧТИ.txt", "LICENSE", "THIRD-PARTY-NOTICES.txt"]
COM = str(pathlib.Path(EXE).with_suffix(".com"))


def pack(out_dir, *extra, versions=None):
    return subprocess.run(
        [sys.executable, str(ROOT / "tools/package/pack.py"), "--exe", EXE, "--com", COM, "--map", f"{EXE}.map",
         "--versions", str(versions or Package.current_versions), "--version", VERSION, "--out-dir", str(out_dir),
         "--build-dir", BUILD_DIR, "--epoch", "1766016000", *extra],
        capture_output=True, text=True, timeout=300)


def with_newest(versions, newest):
    """The versions file with every library's newest listed version set by
    newest(name, version)."""
    lines = []
    for line in pathlib.Path(versions).read_text().splitlines():
        fields = line.split("\t")
        fields[2] = newest(fields[0], fields[1])
        lines.append("\t".join(fields))
    return "\n".join(lines) + "\n"


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = pathlib.Path(tempfile.mkdtemp(prefix="velmora-package-"))
        w = cls.work
        # The libraries as if each were the newest listed (the stage itself may
        # go on with an older one, with a warning).
        cls.current_versions = w / "versions.tsv"
        cls.current_versions.write_text(with_newest(VERSIONS, lambda name, version: version))
        subprocess.run([OPENSSL, "req", "-x509", "-newkey", "rsa:3072", "-nodes", "-keyout", "sign.key",
                        "-out", "sign.pem", "-days", "2", "-subj", "/CN=Velmora Throwaway Signing Test",
                        "-addext", "keyUsage=critical,digitalSignature",
                        "-addext", "extendedKeyUsage=codeSigning"], cwd=w, check=True, capture_output=True)
        (w / "password").write_text("throwaway-pass\n")
        subprocess.run([OPENSSL, "pkcs12", "-export", "-inkey", "sign.key", "-in", "sign.pem", "-out", "sign.p12",
                        "-passout", "file:password"], cwd=w, check=True, capture_output=True)
        cls.signed_run = pack(w / "signed", "--sign-pkcs12", str(w / "sign.p12"),
                              "--sign-password-file", str(w / "password"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def signed_exe(self):
        self.assertEqual(self.signed_run.returncode, 0, self.signed_run.stdout + self.signed_run.stderr)
        with zipfile.ZipFile(self.work / "signed" / ZIP_NAME) as z:
            self.assertEqual([i.filename for i in z.infolist()], MEMBERS)
            # A Cyrillic folder with a blank and an ampersand, as a player's may be.
            folder = self.work / "Игры & co" / "DELTARUNE"
            folder.mkdir(parents=True, exist_ok=True)
            for name in ("velmora-updater.exe", "velmora-updater.com"):
                (folder / name).write_bytes(z.read(name))
        return folder / "velmora-updater.exe"

    def test_the_zip_holds_the_signed_executable_whose_signature_verifies(self):
        exe = self.signed_exe()
        for program, unsigned in ((exe, EXE), (exe.with_suffix(".com"), COM)):
            self.assertNotEqual(program.read_bytes(), pathlib.Path(unsigned).read_bytes(), f"{program.name} is unsigned")
            verify = subprocess.run(["osslsigncode", "verify", "-in", str(program), "-CAfile",
                                     str(self.work / "sign.pem")], capture_output=True, text=True)
            self.assertEqual(verify.returncode, 0, verify.stdout + verify.stderr)
            self.assertIn("Signature verification: ok", verify.stdout)
        tampered = self.work / "tampered.exe"
        data = bytearray(exe.read_bytes())
        data[len(data) // 2] ^= 0xFF
        tampered.write_bytes(data)
        self.assertNotEqual(subprocess.run(["osslsigncode", "verify", "-in", str(tampered), "-CAfile",
                                            str(self.work / "sign.pem")], capture_output=True).returncode, 0)

    def test_the_signed_executable_passes_the_checks_and_starts(self):
        exe = self.signed_exe()
        check = subprocess.run([sys.executable, str(ROOT / "tests/windows/check_executable.py"),
                                "x86_64-w64-mingw32-objdump", VERSION, str(exe)], capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        env = dict(os.environ, VELMORA_INI_PATH=str(self.work / "selftest.ini"))
        selftest = subprocess.run([WINE_RUN, str(exe), "--selftest"], cwd=exe.parent, env=env,
                                  capture_output=True, text=True, timeout=120)
        self.assertEqual(selftest.returncode, 0, selftest.stdout + selftest.stderr)
        # The console companion runs the executable, passes its output on and
        # ends with its exit code.
        com = exe.with_suffix(".com")
        version = subprocess.run([WINE_RUN, str(com), "--version"], cwd=exe.parent, env=env,
                                 capture_output=True, text=True, timeout=120)
        self.assertEqual((version.returncode, version.stdout.strip()), (0, f"velmora-updater {VERSION}"),
                         version.stderr)
        usage = subprocess.run([WINE_RUN, str(com), "--bogus"], cwd=exe.parent, env=env,
                               capture_output=True, text=True, timeout=120)
        self.assertEqual(usage.returncode, 2, usage.stdout + usage.stderr)
        self.assertIn("Лишние аргументы: --bogus", usage.stderr)

    def test_a_key_on_a_token_signs_the_same_way(self):
        # A software token (SoftHSM) stands in for the team's hardware token.
        w = self.work / "token"
        (w / "tokens").mkdir(parents=True)
        (w / "softhsm2.conf").write_text(f"directories.tokendir = {w / 'tokens'}\nobjectstore.backend = file\n")
        env = dict(os.environ, SOFTHSM2_CONF=str(w / "softhsm2.conf"))
        subprocess.run([OPENSSL, "pkcs8", "-topk8", "-nocrypt", "-in", str(self.work / "sign.key"),
                        "-out", str(w / "key.pk8")], check=True, capture_output=True)
        for command in (["--init-token", "--free", "--label", "velmora", "--pin", "246810", "--so-pin", "13579"],
                        ["--import", str(w / "key.pk8"), "--token", "velmora", "--label", "sign", "--id", "01",
                         "--pin", "246810"]):
            subprocess.run(["softhsm2-util", *command], env=env, check=True, capture_output=True)
        (w / "pin").write_text("246810")
        run = subprocess.run(
            [sys.executable, str(ROOT / "tools/package/pack.py"), "--exe", EXE, "--com", COM, "--map", f"{EXE}.map",
             "--versions", str(self.current_versions), "--version", VERSION, "--out-dir", str(w / "out"), "--build-dir", BUILD_DIR,
             "--sign-pkcs11-key", "pkcs11:token=velmora;object=sign;type=private",
             "--sign-pkcs11-module", "/usr/lib/softhsm/libsofthsm2.so", "--sign-certs", str(self.work / "sign.pem"),
             "--sign-password-file", str(w / "pin")], env=env, capture_output=True, text=True, timeout=300)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        with zipfile.ZipFile(w / "out" / ZIP_NAME) as z:
            (w / "signed.exe").write_bytes(z.read("velmora-updater.exe"))
        verify = subprocess.run(["osslsigncode", "verify", "-in", str(w / "signed.exe"), "-CAfile",
                                 str(self.work / "sign.pem")], capture_output=True, text=True)
        self.assertEqual(verify.returncode, 0, verify.stdout + verify.stderr)
        self.assertNotIn("246810", run.stdout + run.stderr)

    def test_digest_file_and_notices(self):
        self.assertEqual(self.signed_run.returncode, 0, self.signed_run.stderr)
        out = self.work / "signed"
        digest = hashlib.sha256((out / ZIP_NAME).read_bytes()).hexdigest()
        self.assertEqual((out / f"{ZIP_NAME}.sha256").read_text(), f"{digest}  {ZIP_NAME}\n")
        with zipfile.ZipFile(out / ZIP_NAME) as z:
            notices = z.read("THIRD-PARTY-NOTICES.txt").decode("utf-8-sig")
            readme = z.read("ПРОЧТИ.txt")
        for line in self.current_versions.read_text().splitlines():
            name, version = line.split("\t")[:2]
            self.assertIn(name, notices)
            self.assertIn(version, notices)
        self.assertIn("GNU LESSER GENERAL PUBLIC LICENSE", notices)
        self.assertTrue(readme.startswith(b"\xef\xbb\xbf"))
        self.assertNotIn(b"\n", readme.replace(b"\r\n", b""))

    def test_an_older_library_than_listed_stops_the_package_unless_allowed(self):
        stale = self.work / "stale.tsv"
        stale.write_text(with_newest(VERSIONS, lambda name, version: version + "+security1"
                                     if name == "openssl" else version))
        refused = pack(self.work / "refused", versions=stale)
        self.assertEqual(refused.returncode, 1)
        self.assertIn("a newer version of a shipped library is listed, but could not be built", refused.stderr)
        self.assertIn("+security1", refused.stderr)
        self.assertFalse((self.work / "refused").exists(), "something was written")
        allowed = pack(self.work / "allowed", "--allow-stale-libraries", versions=stale)
        self.assertEqual(allowed.returncode, 0, allowed.stderr)
        with zipfile.ZipFile(self.work / "allowed" / ZIP_NAME) as z:
            notices = z.read("THIRD-PARTY-NOTICES.txt").decode("utf-8-sig")
        self.assertIn("older than their newest listed versions (explicitly allowed)", notices)
        self.assertIn("+security1", notices)

    def test_the_same_inputs_give_the_same_zip(self):
        first, second = self.work / "plain1", self.work / "plain2"
        for out in (first, second):
            run = pack(out)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertEqual((first / ZIP_NAME).read_bytes(), (second / ZIP_NAME).read_bytes())
        with zipfile.ZipFile(first / ZIP_NAME) as z:
            self.assertEqual(z.read("velmora-updater.exe"), pathlib.Path(EXE).read_bytes())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
