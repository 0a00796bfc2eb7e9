#!/bin/sh
# Makes a throw-away installer signer for the test build in $1: an Authenticode CA and leaf,
# and one OpenPGP key with debsig-verify's policy and keyring folders and a binary keyring.
set -eu
dir=$1
rm -rf "$dir.tmp"
mkdir -p "$dir.tmp"
cd "$dir.tmp"
printf '%s\n' 'basicConstraints=critical,CA:TRUE' 'keyUsage=critical,keyCertSign,cRLSign' \
  'subjectKeyIdentifier=hash' > ca.ext
printf '%s\n' 'basicConstraints=critical,CA:FALSE' 'keyUsage=critical,digitalSignature' \
  'extendedKeyUsage=codeSigning' 'subjectKeyIdentifier=hash' 'authorityKeyIdentifier=keyid' > leaf.ext
openssl req -new -newkey rsa:2048 -nodes -keyout ca.key -subj "/CN=Velto Test Root CA" -out ca.csr 2>/dev/null
openssl x509 -req -in ca.csr -signkey ca.key -days 3650 -extfile ca.ext -out ca.pem 2>/dev/null
openssl req -new -newkey rsa:2048 -nodes -keyout leaf.key -subj "/CN=Velto Test Code Signer" -out leaf.csr 2>/dev/null
openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 3650 -extfile leaf.ext \
  -out leaf.pem 2>/dev/null
openssl x509 -in leaf.pem -outform DER | sha256sum | cut -d' ' -f1 > leaf.sha256
# A second leaf of the same CA that is not accepted.
openssl req -new -newkey rsa:2048 -nodes -keyout other.key -subj "/CN=Other Signer" -out other.csr 2>/dev/null
openssl x509 -req -in other.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 3650 -extfile leaf.ext \
  -out other.pem 2>/dev/null

export GNUPGHOME="$dir.tmp/gnupg"
mkdir -m 700 "$GNUPGHOME"
gpg --batch --pinentry-mode loopback --passphrase '' --quick-gen-key 'Velto Test Signer <signer@velto.invalid>' ed25519 sign never 2>/dev/null
gpg --batch --pinentry-mode loopback --passphrase '' --quick-gen-key 'Other Signer <other@velto.invalid>' ed25519 sign never 2>/dev/null
key=$(gpg --list-keys --with-colons 'signer@velto.invalid' | awk -F: '/^pub/{print $5; exit}')
other=$(gpg --list-keys --with-colons 'other@velto.invalid' | awk -F: '/^pub/{print $5; exit}')
echo "$key" > key.id
echo "$other" > other.id
gpg --export "$key" > appimage.gpg
mkdir -p "debsig/policies/$key" "debsig/keyrings/$key"
gpg --export "$key" > "debsig/keyrings/$key/vendor.pgp"
cat > "debsig/policies/$key/vendor.pol" <<POL
<?xml version="1.0"?>
<!DOCTYPE Policy SYSTEM "https://www.debian.org/debsig/1.0/policy.dtd">
<Policy xmlns="https://www.debian.org/debsig/1.0/">
  <Origin Name="Velto" id="$key" Description="Velto test packages"/>
  <Selection>
    <Required Type="origin" File="vendor.pgp" id="$key"/>
  </Selection>
  <Verification MinOptional="0">
    <Required Type="origin" File="vendor.pgp" id="$key"/>
  </Verification>
</Policy>
POL
gpgconf --kill gpg-agent 2>/dev/null || true
rm -f ca.csr leaf.csr other.csr ca.ext leaf.ext
cd /
rm -rf "$dir"
mv "$dir.tmp" "$dir"
