#!/usr/bin/env bash
# Signs a Windows executable in place with Authenticode (Debian's
# osslsigncode), so that SmartScreen and Smart App Control see who published
# it (see README's "Windows release").
#
#   scripts/sign-windows.sh EXE --cert CERT [--key KEY] [--pass-file FILE] [--timestamp URL] [--verify-ca CA]
#
# CERT is the certificate chain in PEM (with KEY, its private key in PEM), or
# one PKCS#12 file (.pfx or .p12) that holds both (then no --key).
# --pass-file names a file whose first line is the key's password.
# --timestamp asks that time-stamping server to countersign, so that the
# signature stays valid after the certificate expires; it is the only step
# that goes to the network. Without it nothing leaves the machine.
# --verify-ca checks the new signature against that root certificate (in
# PEM) before the file is replaced; the tests give their self-made one.
set -euo pipefail

usage() {
  echo "usage: sign-windows.sh EXE --cert CERT [--key KEY] [--pass-file FILE] [--timestamp URL] [--verify-ca CA]" >&2
  exit 2
}
[ $# -ge 1 ] || usage
exe=$1
shift
cert= key= pass= ts= ca=
while [ $# -gt 0 ]; do
  case $1 in
    --cert) cert=${2:?}; shift 2 ;;
    --key) key=${2:?}; shift 2 ;;
    --pass-file) pass=${2:?}; shift 2 ;;
    --timestamp) ts=${2:?}; shift 2 ;;
    --verify-ca) ca=${2:?}; shift 2 ;;
    *) usage ;;
  esac
done
[ -f "$exe" ] && [ -n "$cert" ] || usage
command -v osslsigncode >/dev/null || { echo "sign-windows: osslsigncode is missing (scripts/setup.sh installs it)" >&2; exit 1; }

args=(sign -h sha256 -n Dorvala)
case $cert in
  *.pfx|*.p12) [ -z "$key" ] || usage; args+=(-pkcs12 "$cert") ;;
  *) [ -n "$key" ] || usage; args+=(-certs "$cert" -key "$key") ;;
esac
[ -z "$pass" ] || args+=(-readpass "$pass")
[ -z "$ts" ] || args+=(-ts "$ts")

signed=$(mktemp "$(dirname "$exe")/.signing-XXXXXX")
trap 'rm -f "$signed"' EXIT
rm -f "$signed"  # osslsigncode makes the output itself
osslsigncode "${args[@]}" -in "$exe" -out "$signed" >/dev/null
if [ -n "$ca" ]; then
  osslsigncode verify -CAfile "$ca" -in "$signed" >/dev/null || { echo "sign-windows: the new signature does not verify against $ca" >&2; exit 1; }
fi
chmod --reference="$exe" "$signed"
mv -f "$signed" "$exe"
trap - EXIT
echo "sign-windows: signed $exe"
