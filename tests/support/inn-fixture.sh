#!/bin/sh
# SPDX-License-Identifier: MIT
# Sets up a private INN instance under DIR for the peer tests: innd on
# INND_PORT (articles go in with IHAVE), the group nimbrel.test, a reader
# login (user "reader", password "secret" through ckpasswd), and a TLS key
# and certificate for "localhost" / 127.0.0.1 (plus one for another name and
# a CA that signs both, and two self-signed ones for localhost with an
# inn-self1.conf / inn-self2.conf each). Starting the daemons is left to the
# caller.
# Usage: inn-fixture.sh DIR INND_PORT
set -eu
dir=$1
innd_port=$2
mkdir -p "$dir/etc" "$dir/db" "$dir/spool/articles" "$dir/spool/overview" "$dir/spool/tmp" \
  "$dir/spool/outgoing" "$dir/spool/incoming" "$dir/spool/archive" "$dir/log" "$dir/run" "$dir/http" "$dir/tls"
cp -r /etc/news/. "$dir/etc/"

# Certificates: a CA, a server certificate for localhost/127.0.0.1 signed by
# it, and one for another host name signed by it too.
cd "$dir/tls"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=Nimbrel-Test-CA -keyout ca.key -out ca.pem \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
for name in localhost other; do
  if [ $name = localhost ]; then san="DNS:localhost,IP:127.0.0.1"; else san="DNS:other.example"; fi
  openssl req -newkey rsa:2048 -nodes -subj /CN=$name -keyout $name.key -out $name.csr 2>/dev/null
  printf "subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n" "$san" > $name.ext
  openssl x509 -req -in $name.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile $name.ext \
    -out $name.pem 2>/dev/null
done
# Two self-signed certificates for localhost/127.0.0.1 that no CA vouches for.
for name in self1 self2; do
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout $name.key -out $name.pem \
    -addext subjectAltName=DNS:localhost,IP:127.0.0.1 2>/dev/null
done
cd - >/dev/null

cat > "$dir/etc/inn.conf" <<CONF
domain: example.test
pathhost: nimbrel.test.host
server: 127.0.0.1
port: $innd_port
bindaddress: 127.0.0.1
bindaddress6: "::1"
ovmethod: tradindexed
hismethod: hisv6
enableoverview: true
pgpverify: false
doinnwatch: false
mta: "/bin/true %s"
maxartsize: 10000000
localmaxartsize: 10000000
nnrpdloadlimit: 0
pathnews: /usr/lib/news
pathbin: /usr/lib/news/bin
pathcontrol: /usr/lib/news/bin/control
pathfilter: /etc/news/filter
pathetc: $dir/etc
pathdb: $dir/db
pathspool: $dir/spool
patharticles: $dir/spool/articles
pathoverview: $dir/spool/overview
pathtmp: $dir/spool/tmp
pathoutgoing: $dir/spool/outgoing
pathincoming: $dir/spool/incoming
patharchive: $dir/spool/archive
pathlog: $dir/log
pathrun: $dir/run
pathhttp: $dir/http
tlscertfile: $dir/tls/cert.pem
tlskeyfile: $dir/tls/key.pem
tlscapath: $dir/tls
CONF
cat > "$dir/etc/storage.conf" <<CONF
method tradspool {
    newsgroups: *
    class: 0
}
CONF
cat > "$dir/etc/newsfeeds" <<CONF
ME:!*/!local::
CONF
cat > "$dir/etc/incoming.conf" <<CONF
peer ME {
    hostname: "localhost, 127.0.0.1, ::1"
}
CONF
hash=$(openssl passwd -6 secret)
printf 'reader:%s\n' "$hash" > "$dir/etc/passwd.reader"
cat > "$dir/etc/readers.conf" <<CONF
auth "pw" {
    hosts: "*"
    auth: "ckpasswd -f $dir/etc/passwd.reader"
}
access "readers" {
    users: "reader"
    newsgroups: "*"
    access: RP
}
CONF
cat > "$dir/db/active" <<CONF
control 0000000000 0000000001 n
control.cancel 0000000000 0000000001 n
junk 0000000000 0000000001 y
nimbrel.test 0000000000 0000000001 y
CONF
: > "$dir/db/active.times"
: > "$dir/db/newsgroups"
: > "$dir/db/history"
cp "$dir/tls/localhost.pem" "$dir/tls/cert.pem"
cp "$dir/tls/localhost.key" "$dir/tls/key.pem"
sed -e "s|^tlscertfile:.*|tlscertfile: $dir/tls/other.pem|" -e "s|^tlskeyfile:.*|tlskeyfile: $dir/tls/other.key|" \
  "$dir/etc/inn.conf" > "$dir/etc/inn-other.conf"
for name in self1 self2; do
  sed -e "s|^tlscertfile:.*|tlscertfile: $dir/tls/$name.pem|" -e "s|^tlskeyfile:.*|tlskeyfile: $dir/tls/$name.key|" \
    "$dir/etc/inn.conf" > "$dir/etc/inn-$name.conf"
done
chown -R news:news "$dir"
chmod 0600 "$dir/tls/"*.key "$dir/tls/key.pem"
chmod 0600 "$dir/etc/passwd.reader"
cd "$dir/db"
su news -s /bin/sh -c "INNCONF=$dir/etc/inn.conf /usr/lib/news/bin/makedbz -i -o"
