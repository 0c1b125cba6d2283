#!/usr/bin/env python3
"""The Windows executable reads no file at a path of the machine that built
it. Such a path, compiled into a library, means on Windows a folder below
the root of the drive the program runs from, where any user may create
folders: an OpenSSL configuration there could load a DLL into the updater,
and a certificate there would widen whom TLS trusts.

Under Wine, the test maps a drive letter to a temporary folder, runs the
release executable's --check from a game folder on that drive against a
loopback HTTPS server, and plants there, at the paths the libraries once
had compiled in (the OpenSSL folder of each library prefix, libcurl's
/etc/ssl/certs), and in OpenSSL's Windows folder of the Wine prefix:
  - the server's CA as trusted certificates: the check must not get past
    the TLS handshake (no request reaches the server);
  - an openssl.cnf that allows TLS 1.0 at most, with SSL_CERT_FILE naming
    the CA: the check must reach the server (TLS 1.2 was spoken).

    planted_files_test.py WINE_RUN EXE SERVER_SCRIPT OPENSSL PREFIX...
"""

import json
import os
import pathlib
import shutil
import string
import subprocess
import sys
import tempfile
import time
import unittest

WINE_RUN, EXE, SERVER_SCRIPT, OPENSSL = sys.argv[1:5]
PREFIXES = [p for p in sys.argv[5:] if p]

CONFIG_TLS1_ONLY = """openssl_conf = planted_init
[planted_init]
ssl_conf = planted_ssl
[planted_ssl]
system_default = planted_system
[planted_system]
MaxProtocol = TLSv1
"""


def openssl(*args, cwd):
    subprocess.run([OPENSSL, *args], cwd=cwd, check=True, capture_output=True)


def make_certificates(folder):
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Velmora Planted CA",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
            cwd=folder)
    (folder / "server.ext").write_text("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                                       "extendedKeyUsage=serverAuth\n")
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "server.key",
            "-out", "server.csr", "-subj", "/CN=localhost", cwd=folder)
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "server.pem", "-days", "2", "-extfile", "server.ext", cwd=folder)
    subject_hash = subprocess.run([OPENSSL, "x509", "-hash", "-noout", "-in", folder / "ca.pem"],
                                  check=True, capture_output=True, text=True).stdout.strip()
    return folder / "ca.pem", subject_hash


class PlantedFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = pathlib.Path(tempfile.mkdtemp(prefix="velmora-planted-"))
        cls.ca, cls.ca_hash = make_certificates(cls.work)
        cls.log = cls.work / "server.log"
        (cls.work / "root").mkdir()
        cls.server = subprocess.Popen(
            [sys.executable, SERVER_SCRIPT, "--root", cls.work / "root", "--log", cls.log,
             "--cert", cls.work / "server.pem", "--key", cls.work / "server.key"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        cls.port = int(cls.server.stdout.readline())

        # A drive of the Wine prefix for the planted root.
        dosdevices = pathlib.Path(os.environ["VELMORA_WINEPREFIX"]) / "dosdevices"
        letter = next(c for c in "pqrstuvwxy" if not os.path.lexists(dosdevices / f"{c}:"))
        cls.drive = f"{letter.upper()}:"
        cls.drive_root = cls.work / "drive"
        cls.drive_root.mkdir()
        cls.drive_link = dosdevices / f"{letter}:"
        os.symlink(cls.drive_root, cls.drive_link)
        cls.game = cls.drive_root / "DELTARUNE"
        cls.game.mkdir()
        shutil.copy(cls.ca, cls.drive_root / "ca.pem")
        cls.windows_ssl = pathlib.Path(os.environ["VELMORA_WINEPREFIX"]) / "drive_c/Program Files/Common Files/SSL"
        cls.windows_ssl_existed = cls.windows_ssl.exists()

    @classmethod
    def tearDownClass(cls):
        cls.server.stdin.close()
        cls.server.wait(timeout=10)
        os.unlink(cls.drive_link)
        if not cls.windows_ssl_existed:
            shutil.rmtree(cls.windows_ssl, ignore_errors=True)
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.planted = []

    def tearDown(self):
        for path in self.planted:
            path.unlink(missing_ok=True)

    def plant(self, relative_folders, name, text):
        """Writes text as name into each folder: a folder given as a POSIX
        path lands below the planted drive, one given absolute on the host
        stays where it is (the Wine prefix's C: drive)."""
        for folder in relative_folders:
            folder = pathlib.Path(folder)
            where = folder if folder.is_relative_to(self.windows_ssl) else self.drive_root / folder.relative_to("/")
            where.mkdir(parents=True, exist_ok=True)
            (where / name).write_text(text)
            self.planted.append(where / name)

    def openssl_folders(self):
        # Where the libraries' OpenSSL once looked (PREFIX/ssl), and its
        # folder on Windows.
        return [f"{prefix}/ssl" for prefix in PREFIXES] + [self.windows_ssl]

    def check(self, ssl_cert_file=None):
        """Runs --check from the game folder on the planted drive; returns
        the server's log of this run."""
        self.log.write_text("")
        env = {k: v for k, v in os.environ.items()
               if k.lower() not in ("ssl_cert_file", "ssl_cert_dir", "openssl_conf", "openssl_modules",
                                    "http_proxy", "https_proxy", "all_proxy", "curl_ca_bundle")}
        env["VELMORA_INI_PATH"] = f"{self.drive}\\settings.ini"
        if ssl_cert_file:
            env["SSL_CERT_FILE"] = ssl_cert_file
        run = subprocess.run([WINE_RUN, EXE, "--check", "--versions-url", f"https://127.0.0.1:{self.port}/versions"],
                             cwd=self.game, env=env, capture_output=True, text=True, timeout=120)
        time.sleep(0.2)  # the server logs before it answers; a handshake error may come just after
        events = [json.loads(line) for line in self.log.read_text().splitlines() if line]
        return run, events

    def test_the_game_folder_is_on_the_planted_drive(self):
        # Wine runs a program from the drive that holds its folder most closely.
        run = subprocess.run([WINE_RUN, "cmd", "/c", "cd"], cwd=self.game, capture_output=True, text=True,
                             timeout=60)
        self.assertEqual(run.stdout.strip(), f"{self.drive}\\DELTARUNE", run.stderr)

    def test_planted_certificates_are_not_trusted(self):
        ca = self.ca.read_text()
        self.plant(["/etc/ssl/certs"], "ca-certificates.crt", ca)
        self.plant(["/etc/ssl/certs"], f"{self.ca_hash}.0", ca)
        self.plant(["/etc/ssl"], "cert.pem", ca)
        self.plant(self.openssl_folders(), "cert.pem", ca)
        self.plant([f"{folder}/certs" for folder in self.openssl_folders()], f"{self.ca_hash}.0", ca)
        run, events = self.check()
        self.assertNotEqual(run.returncode, 0)
        requests = [e for e in events if e["event"] == "request"]
        self.assertEqual(requests, [], "a planted certificate was trusted")
        self.assertTrue(any(e["event"] == "tls_error" for e in events), (events, run.stderr))

    def test_a_planted_openssl_configuration_is_not_read(self):
        self.plant(self.openssl_folders(), "openssl.cnf", CONFIG_TLS1_ONLY)
        run, events = self.check(ssl_cert_file=f"{self.drive}\\ca.pem")
        requests = [e for e in events if e["event"] == "request"]
        self.assertTrue(requests, f"no request reached the server: {events}\n{run.stderr}")
        self.assertEqual(requests[0]["path"], "/versions")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
