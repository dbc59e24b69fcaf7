#!/usr/bin/env bash
# skiffline-host against a stand-in module: what each command does with what
# the module's slots give back, independent of the real engine.
# usage: host_fake_test.sh HOST FAKE_MODULE_DIR SOURCE_DIR
HOST=$1
source "$3/tests/tools/lib.sh"
mkdir -p "$WORK/root" "$WORK/out"
export SKIFFLINE_SYSTEM_ROOT=$WORK/root/ FAKE_MODULE_OUT=$WORK/out
export SKIFFLINE_MODULE_DIR=$2 SKIFFLINE_USER=demo SKIFFLINE_TAXPAYER=91330106MA2B3C4D5E SKIFFLINE_TOKEN=t
export SKIFFLINE_APP_KEY=k

run 0 "$HOST" sync
has "origin 0 (national tax bureau): 2 activities announced"; has "关于做好个人所得税综合所得年度汇算的通知"
has "appKey stamped"; has "origin 1 (kestrel platform): 0 activities announced"
has "6        tzgg      revoked"; has "finished in"
run 0 "$HOST" --json sync
has '"finished":true'; has '"kind":"state","contentId":6,"bizCode":"tzgg","state":0,"changeKind":2,"change":"revoked"'
has '"name":"关于做好个人所得税综合所得年度汇算的通知"'

# A cycle that ended without the module's summary (its log was not written) cannot be called a success.
run 1 env FAKE_MODULE_NO_SUMMARY=1 "$HOST" sync; has "the module wrote no summary of the cycle"
# Nor one that counted activities stored while the user's database did not change.
run 1 env FAKE_MODULE_STORES_NOTHING=1 "$HOST" sync
has "the module counted 2 activities as stored, but the user's database $WORK/root/quarvel/Postroom/data/demo/content.db did not change"
rm -r "$WORK/root/quarvel/Postroom"

run 0 "$HOST" show 5; has "企业所得税季度预缴申报数据采集"; has "501   form"; has "营业执照副本"
run 1 "$HOST" show 6; has "cannot read the activity with message id 6"; has "(GetActivityDetail)"
run 2 "$HOST" show abc; has "not a message id: abc"
run 2 "$HOST" --json show abc; has "\"usage\":\"not a message id: abc"
run 0 "$HOST" download --main-page 5; has "填报说明.txt  downloaded"; has "$WORK/out/page.zip"
[ -e "$WORK/out/填报说明.txt" ] || fail "no downloaded file"
run 0 "$HOST" template 5; has "unpacked"; has "form.xml"
echo x >"$WORK/licence.pdf"; echo y >"$WORK/extra.pdf"
run 0 "$HOST" --json upload 5 "$WORK/licence.pdf" "$WORK/extra.pdf"
has "\"path\":\"$WORK/licence.pdf\",\"ruleId\":601,\"remoteFileId\":7000,\"state\":1"
has "\"path\":\"$WORK/extra.pdf\",\"ruleId\":0,\"remoteFileId\":7001"
run 1 "$HOST" upload 5 "$WORK/licence.pdf" nofile.pdf; has "nofile.pdf: no such file"
run 0 "$HOST" history 5; has "event type 2"; has "上期申报表.xml"; has "受理回执.txt"
run 0 "$HOST" read 5 1; has "5        xxbs      read state  1"
run 0 "$HOST" --json handle 5 2; has '"contentId":5,"bizCode":"xxbs","state":2,"changeKind":1'
run 1 "$HOST" read 9 1; has "(UpdateReadState)"
run 0 "$HOST" sms 13512345678 hi; has "sent (code 0)"
run 1 "$HOST" sms 13800000000 hi; has "refused by the server (80411151)"
run 0 "$HOST" period 5; has "2026-12-01  2026-12-15"
run 0 "$HOST" show 5; has "to fill"
run 0 "$HOST" taxpayers 1 2; has "91330106MA2B3C4D5E,91330106MA2B3C4D6F"
run 0 "$HOST" --json taxpayers 1 2; has '"taxpayers":["91330106MA2B3C4D5E","91330106MA2B3C4D6F"]'
echo "PASS"
