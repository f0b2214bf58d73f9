#!/usr/bin/python3
"""The release's signing step on the Windows build of this tree.

Makes a throwaway self-signed code-signing certificate with openssl, signs
a copy of build-win/dorvala.exe with scripts/sign-windows.sh (as
scripts/build-windows.sh does when given a certificate), and checks the
signature with `osslsigncode verify`: it holds against that certificate,
not against another one, and not once a byte of the program has changed;
the resources are still what check_resources.py expects. No time-stamping
server is asked: nothing leaves the machine. Skipped without the Windows
build (DORVALA_WIN_BUILD, else build-win/) or the tools.

Run: python3 tests/resources/test_signing.py
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SIGN = os.path.join(ROOT, "scripts", "sign-windows.sh")
WIN_BUILD = os.environ.get("DORVALA_WIN_BUILD") or os.path.join(ROOT, "build-win")
EXE = os.path.join(WIN_BUILD, "dorvala.exe")
HAVE = os.path.isfile(EXE) and all(shutil.which(t) for t in ("openssl", "osslsigncode"))


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def make_cert(folder, name):
    key, cert = os.path.join(folder, f"{name}.key"), os.path.join(folder, f"{name}.pem")
    r = run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
             "-days", "2", "-subj", f"/CN=Dorvala {name}", "-addext", "extendedKeyUsage=codeSigning",
             "-addext", "keyUsage=digitalSignature"])
    assert r.returncode == 0, r.stderr
    return cert, key


@unittest.skipUnless(HAVE, "no build-win/dorvala.exe, openssl or osslsigncode")
class SigningTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="dorvala-sign-")
        cls.cert, cls.key = make_cert(cls.tmp, "throwaway")
        cls.other, _ = make_cert(cls.tmp, "other")
        cls.exe = os.path.join(cls.tmp, "dorvala.exe")
        shutil.copyfile(EXE, cls.exe)
        # No proxy can be reached: a stray network step would fail loudly.
        env = dict(os.environ, http_proxy="http://127.0.0.1:9", https_proxy="http://127.0.0.1:9",
                   HTTP_PROXY="http://127.0.0.1:9", HTTPS_PROXY="http://127.0.0.1:9")
        cls.signed = run([SIGN, cls.exe, "--cert", cls.cert, "--key", cls.key, "--verify-ca", cls.cert], env=env)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def verify(self, exe, ca):
        return run(["osslsigncode", "verify", "-CAfile", ca, "-in", exe])

    def test_signed_and_verified(self):
        self.assertEqual(self.signed.returncode, 0, self.signed.stderr)
        r = self.verify(self.exe, self.cert)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("Signature verification: ok", r.stdout)
        self.assertIn("CN=Dorvala throwaway", r.stdout)
        self.assertEqual(sorted(os.listdir(self.tmp)), sorted(
            ["dorvala.exe", "throwaway.key", "throwaway.pem", "other.key", "other.pem"]), "a leftover of the signing")

    def test_not_by_another_certificate(self):
        self.assertNotEqual(self.verify(self.exe, self.other).returncode, 0)

    def test_a_changed_byte_breaks_it(self):
        changed = os.path.join(self.tmp, "changed.exe")
        with open(self.exe, "rb") as f:
            data = bytearray(f.read())
        data[len(data) // 3] ^= 0xFF
        try:
            with open(changed, "wb") as f:
                f.write(data)
            self.assertNotEqual(self.verify(changed, self.cert).returncode, 0)
        finally:
            os.unlink(changed)

    def test_resources_intact(self):
        r = run([sys.executable, os.path.join(HERE, "check_resources.py"), self.exe])
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_refuses_a_signature_that_does_not_verify(self):
        copy = os.path.join(self.tmp, "copy.exe")
        shutil.copyfile(EXE, copy)
        try:
            with open(copy, "rb") as f:
                before = f.read()
            r = run([SIGN, copy, "--cert", self.cert, "--key", self.key, "--verify-ca", self.other])
            self.assertNotEqual(r.returncode, 0)
            with open(copy, "rb") as f:
                self.assertEqual(f.read(), before, "the program was replaced all the same")
        finally:
            os.unlink(copy)


if __name__ == "__main__":
    unittest.main()
