#!/usr/bin/env python3
"""Writes the shipped sample: a Korean letter in ISO-2022-KR and the same text
in UTF-8 for comparison.

    python3 tools/make_sample.py [OUTPUT_DIR]     (default: samples/)

The ISO-2022-KR bytes come from Python's own iso2022_kr codec, so the sample
does not depend on this project's converter.  When the C library's iconv
program is on the PATH, the script also checks that it decodes the sample back
to the same text.
"""

import pathlib
import shutil
import subprocess
import sys

TEXT = """\
From: Kim Minsu <minsu.kim@example.kr>
To: Lee Jiyoung <jiyoung.lee@example.kr>
Subject: 2024 spring workshop
Date: Mon, 11 Mar 2024 09:30:00 +0900
Content-Type: text/plain; charset=ISO-2022-KR

이지영 선생님께,

안녕하세요. 지난주 회의에서 말씀드린 봄 연수 일정을 정리하여 보내 드립니다.
올해 연수는 "韓國語 敎育의 未來"라는 주제로 열립니다.

※ 일정 안내
  ○ 날짜: 2024년 4월 18일(목) ~ 19일(금)
  ○ 장소: 서울 종로구 대학로 101, 문화관 3층 강당
  ○ 참가비: 1인당 50,000원 (점심 식사 포함)

★ 준비물: 발표 자료 20부, 이름표, 필기도구

① 첫째 날 오전 10시에는 개회식이 있고, 오후에는 분과별 토론이 이어집니다.
② 둘째 날에는 現場 實習과 종합 토론을 진행할 예정입니다.
③ 참석 여부를 3월 29일까지 회신해 주시면 감사하겠습니다.

그날 아침 기온은 7℃ 안팎으로 쌀쌀하다고 하니 따뜻하게 입고 오십시오.
궁금하신 점이 있으시면 언제든지 ☎ 02-123-4567 이나
전자우편으로 연락 주십시오.

늘 건강하시고 행복한 하루 되십시오.

金敏洙 드림
연수 준비 위원회 ◇ 사무국장

--
※ 이 편지는 ISO-2022-KR (RFC 1557)로 쓰였습니다.
"""


def main() -> int:
    out_dir = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path("samples")
    out_dir.mkdir(parents=True, exist_ok=True)
    encoded = TEXT.encode("iso2022_kr")
    if encoded.decode("iso2022_kr") != TEXT:
        print("make_sample: the iso2022_kr codec does not round-trip the text", file=sys.stderr)
        return 1
    (out_dir / "korean-mail.iso2022kr").write_bytes(encoded)
    (out_dir / "korean-mail.utf8").write_bytes(TEXT.encode("utf-8"))

    iconv = shutil.which("iconv")
    if iconv is not None:
        decoded = subprocess.run([iconv, "-f", "ISO-2022-KR", "-t", "UTF-8"],
                                 input=encoded, capture_output=True, check=True).stdout
        if decoded != TEXT.encode("utf-8"):
            print("make_sample: iconv decodes the sample to a different text", file=sys.stderr)
            return 1
        print("make_sample: iconv decodes the sample to the same text")
    print(f"make_sample: wrote {len(encoded)} bytes, {len(TEXT.splitlines())} lines, to {out_dir}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
