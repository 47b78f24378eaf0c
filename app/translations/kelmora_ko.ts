<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ko_KR" sourcelanguage="en_US">
<context>
    <name>Message</name>
    <message>
        <source> · device limit %1 reached: %2 answers of new devices ignored</source>
        <translation> · 장치 한도 %1 도달: 새 장치의 응답 %2개 무시됨</translation>
    </message>
    <message>
        <source> · lost since start: %1</source>
        <translation> · 시작 후 사라진 장치: %1</translation>
    </message>
    <message>
        <source>%1 and left out:</source>
        <translation>%1, 제외됨:</translation>
    </message>
    <message>
        <source>%1 checked rows are hidden by the filter</source>
        <translation>선택한 행 %1개가 필터에 가려져 있습니다</translation>
    </message>
    <message>
        <source>%1 device(s) written to %2</source>
        <translation>장치 %1대를 %2에 저장했습니다</translation>
    </message>
    <message>
        <source>%1 does not take its reports: skipped until it answers again</source>
        <translation>%1이(가) 보고를 받지 않습니다: 다시 응답할 때까지 건너뜁니다</translation>
    </message>
    <message>
        <source>%1 frame(s) written to %2</source>
        <translation>프레임 %1개를 %2에 저장했습니다</translation>
    </message>
    <message>
        <source>%1 is too large for an address plan</source>
        <translation>%1은(는) 주소 계획으로 쓰기에 너무 큽니다</translation>
    </message>
    <message>
        <source>%1: they are left out.</source>
        <translation>%1: 이 행은 제외됩니다.</translation>
    </message>
    <message>
        <source>1 checked row is hidden by the filter</source>
        <translation>선택한 행 1개가 필터에 가려져 있습니다</translation>
    </message>
    <message>
        <source>Cannot read %1: %2</source>
        <translation>%1을(를) 읽을 수 없습니다: %2</translation>
    </message>
    <message>
        <source>Cannot write %1: %2</source>
        <translation>%1에 쓸 수 없습니다: %2</translation>
    </message>
    <message>
        <source>Cannot write the commissioning report %1: %2</source>
        <translation>시운전 보고서 %1을(를) 쓸 수 없습니다: %2</translation>
    </message>
    <message>
        <source>Commissioning report written to %1 (%2 devices, %3 journal records). Open it now?</source>
        <translation>시운전 보고서를 %1에 저장했습니다 (장치 %2대, 기록 %3건). 지금 열까요?</translation>
    </message>
    <message>
        <source>Commissioning report: %1</source>
        <translation>시운전 보고서: %1</translation>
    </message>
    <message>
        <source>Include the hidden rows…</source>
        <translation>가려진 행 포함…</translation>
    </message>
    <message>
        <source>Live</source>
        <translation>실시간</translation>
    </message>
    <message>
        <source>No device is checked: check the devices to readdress in the list.</source>
        <translation>선택한 장치가 없습니다: 주소를 바꿀 장치를 목록에서 선택하세요.</translation>
    </message>
    <message>
        <source>No device is checked: check the devices to update in the list.</source>
        <translation>선택한 장치가 없습니다: 업데이트할 장치를 목록에서 선택하세요.</translation>
    </message>
    <message>
        <source>No frames recorded yet: start a scan first.</source>
        <translation>아직 기록된 프레임이 없습니다: 먼저 스캔을 시작하세요.</translation>
    </message>
    <message>
        <source>None of the checked rows names a device that can be readdressed.</source>
        <translation>선택한 행 중에 주소를 바꿀 수 있는 장치가 없습니다.</translation>
    </message>
    <message>
        <source>Nothing was sent:%1</source>
        <translation>아무것도 보내지 않았습니다:%1</translation>
    </message>
    <message>
        <source>Please Check Auto Ip Address Increment</source>
        <translation>IP 주소 자동 증가를 선택하세요</translation>
    </message>
    <message>
        <source>Please choose a network adapter</source>
        <translation>네트워크 어댑터를 선택하세요</translation>
    </message>
    <message>
        <source>Ready</source>
        <translation>준비</translation>
    </message>
    <message>
        <source>Scan stopped at %1 (%2): the list is not live</source>
        <translation>%1에 스캔 중지됨 (%2): 목록이 갱신되지 않습니다</translation>
    </message>
    <message>
        <source>ScanStop Device Count:%1</source>
        <translation>스캔 중지 장치 수:%1</translation>
    </message>
    <message>
        <source>Scanning...</source>
        <translation>스캔 중...</translation>
    </message>
    <message>
        <source>Scanning... %1</source>
        <translation>스캔 중... %1</translation>
    </message>
    <message>
        <source>Scanning...Device count:%1</source>
        <translation>스캔 중...장치 수:%1</translation>
    </message>
    <message>
        <source>Send these settings?</source>
        <translation>이 설정을 보낼까요?</translation>
    </message>
    <message>
        <source>Send these too, creating duplicate addresses?</source>
        <translation>중복 주소가 생기더라도 이것들도 보내시겠습니까?</translation>
    </message>
    <message>
        <source>Set %1 devices (%2 of them hidden by the filter):</source>
        <translation>장치 %1대 설정 (그중 %2대는 필터에 가려짐):</translation>
    </message>
    <message>
        <source>Set %1 devices:</source>
        <translation>장치 %1대 설정:</translation>
    </message>
    <message>
        <source>Set 1 device (%1 of them hidden by the filter):</source>
        <translation>장치 1대 설정 (그중 %1대는 필터에 가려짐):</translation>
    </message>
    <message>
        <source>Set 1 device:</source>
        <translation>장치 1대 설정:</translation>
    </message>
    <message>
        <source>Start Failed</source>
        <translation>시작 실패</translation>
    </message>
    <message>
        <source>Start the firmware update?</source>
        <translation>펌웨어 업데이트를 시작하시겠습니까?</translation>
    </message>
    <message>
        <source>Stop Failed</source>
        <translation>중지 실패</translation>
    </message>
    <message>
        <source>The %1 checked rows are all hidden by the filter: clear the filter to see them before IP Setting.</source>
        <translation>선택한 행 %1개가 모두 필터에 가려져 있습니다: IP 설정 전에 필터를 지워 행을 확인하세요.</translation>
    </message>
    <message>
        <source>The capture could not be written: %1</source>
        <translation>캡처를 저장하지 못했습니다: %1</translation>
    </message>
    <message>
        <source>The checked devices are hidden by the filter: clear the filter to see what is updated.</source>
        <translation>선택한 장치가 필터에 가려져 있습니다: 무엇이 업데이트되는지 보려면 필터를 지우세요.</translation>
    </message>
    <message>
        <source>The checked devices were found by UDP discovery and take no firmware job: check the devices of the link-layer scan.</source>
        <translation>선택한 장치는 UDP 검색으로 찾은 장치여서 펌웨어 작업을 받지 않습니다: 링크 계층 스캔으로 찾은 장치를 선택하세요.</translation>
    </message>
    <message>
        <source>The job was not sent.</source>
        <translation>작업을 보내지 않았습니다.</translation>
    </message>
    <message>
        <source>The new address is already held by another listed device:%1
Setting it creates a duplicate address.</source>
        <translation>새 주소를 목록의 다른 장치가 이미 쓰고 있습니다:%1
설정하면 주소가 중복됩니다.</translation>
    </message>
    <message>
        <source>The plan gives addresses that other listed devices hold:</source>
        <translation>계획이 목록의 다른 장치가 이미 쓰고 있는 주소를 지정합니다:</translation>
    </message>
    <message>
        <source>Update %1 devices (%2 of them hidden by the filter):</source>
        <translation>장치 %1대 업데이트 (그중 %2대는 필터로 숨겨짐):</translation>
    </message>
    <message>
        <source>Update %1 devices:</source>
        <translation>장치 %1대 업데이트:</translation>
    </message>
    <message>
        <source>Update 1 device (%1 of them hidden by the filter):</source>
        <translation>장치 1대 업데이트 (그중 %1대는 필터로 숨겨짐):</translation>
    </message>
    <message>
        <source>Update 1 device:</source>
        <translation>장치 1대 업데이트:</translation>
    </message>
    <message>
        <source>please check auto stop, minimum value = 20Sec</source>
        <translation>자동 중지를 확인하세요. 최솟값 = 20초</translation>
    </message>
    <message>
        <source>로그아웃 합니다.</source>
        <translation>로그아웃 합니다.</translation>
    </message>
    <message>
        <source>로그인 하였습니다.</source>
        <translation>로그인 하였습니다.</translation>
    </message>
    <message>
        <source>아이디와 비밀번호를 확인하세요.</source>
        <translation>아이디와 비밀번호를 확인하세요.</translation>
    </message>
    <message>
        <source>이미 프로그램이 실행중입니다.</source>
        <translation>이미 프로그램이 실행중입니다.</translation>
    </message>
</context>
<context>
    <name>kelmora::app::AddressPlanDialog</name>
    <message>
        <source>%1 change(s) sent; watching the next %2 refreshes.</source>
        <translation>변경 %1건을 보냈습니다. 다음 새로 고침 %2번을 지켜봅니다.</translation>
    </message>
    <message>
        <source>%1 device(s) planned: %2 to send</source>
        <translation>계획된 장치 %1대: 보낼 것 %2대</translation>
    </message>
    <message>
        <source>, %1 cannot be changed by a plan</source>
        <translation>, %1대는 계획으로 바꿀 수 없음</translation>
    </message>
    <message>
        <source>, %1 would create a duplicate address (asked before sending)</source>
        <translation>, %1대는 주소 중복 발생 (보내기 전에 묻습니다)</translation>
    </message>
    <message>
        <source>. Nothing is sent until you press Send.</source>
        <translation>. 보내기를 누르기 전에는 아무것도 보내지 않습니다.</translation>
    </message>
    <message>
        <source>Action</source>
        <translation>동작</translation>
    </message>
    <message>
        <source>Apply address plan - %1</source>
        <translation>주소 계획 적용 - %1</translation>
    </message>
    <message>
        <source>Line</source>
        <translation>줄</translation>
    </message>
    <message>
        <source>MAC</source>
        <translation>MAC</translation>
    </message>
    <message>
        <source>Now: IP / mask / gateway</source>
        <translation>현재: IP / 마스크 / 게이트웨이</translation>
    </message>
    <message>
        <source>Planned: IP / mask / gateway</source>
        <translation>계획: IP / 마스크 / 게이트웨이</translation>
    </message>
    <message>
        <source>Problem</source>
        <translation>문제</translation>
    </message>
    <message>
        <source>Result</source>
        <translation>결과</translation>
    </message>
    <message>
        <source>Send</source>
        <translation>보내기</translation>
    </message>
    <message>
        <source>Send %1 change(s)</source>
        <translation>변경 %1건 보내기</translation>
    </message>
    <message>
        <source>Sent %1: %2 applied so far; %3 unchanged; refresh %4 of %5 after the send.</source>
        <translation>%1대 보냄: 지금까지 %2대 적용; %3대 변경 없음; 보낸 뒤 새로 고침 %5번 중 %4번째.</translation>
    </message>
    <message>
        <source>Sent %1: %2 applied, %3 did not take, %4 not seen; %5 unchanged, %6 not sent.</source>
        <translation>%1대 보냄: %2대 적용, %3대 적용 안 됨, %4대 응답 없음; %5대 변경 없음, %6대 보내지 않음.</translation>
    </message>
    <message>
        <source>The plan has %1 bad line(s). Nothing will be sent while any line is wrong: correct the file and apply it again.</source>
        <translation>계획에 잘못된 줄이 %1개 있습니다. 잘못된 줄이 있는 동안에는 아무것도 보내지 않습니다: 파일을 고친 뒤 다시 적용하세요.</translation>
    </message>
</context>
<context>
    <name>kelmora::app::CAboutDlg</name>
    <message>
        <source>Kelmora Version 3.0</source>
        <translation>Kelmora 버전 3.0</translation>
    </message>
    <message>
        <source>Kelmora 정보</source>
        <translation>Kelmora 정보</translation>
    </message>
    <message>
        <source>Product release 3.0; program file version %1 (the Info panel&apos;s &quot;Ver:&quot;)</source>
        <translation>제품 릴리스 3.0; 프로그램 파일 버전 %1 (정보 패널의 &quot;Ver:&quot;)</translation>
    </message>
    <message>
        <source>확인</source>
        <translation>확인</translation>
    </message>
</context>
<context>
    <name>kelmora::app::CFirmwareDlg</name>
    <message>
        <source>%1 device(s) checked. Add the image files, choose the job type and the order, and press Start.</source>
        <translation>장치 %1대 선택됨. 이미지 파일을 추가하고 작업 종류와 순서를 고른 뒤 시작을 누르세요.</translation>
    </message>
    <message>
        <source>%p% - finished with errors</source>
        <translation>%p% - 오류와 함께 끝남</translation>
    </message>
    <message>
        <source>Add images…</source>
        <translation>이미지 추가…</translation>
    </message>
    <message>
        <source>CPU type</source>
        <translation>CPU 종류</translation>
    </message>
    <message>
        <source>Choose firmware images</source>
        <translation>펌웨어 이미지 선택</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>닫기</translation>
    </message>
    <message>
        <source>Devices</source>
        <translation>장치</translation>
    </message>
    <message>
        <source>Devices outside rings updated at the same time</source>
        <translation>링에 속하지 않은 장치 중 동시에 업데이트할 수</translation>
    </message>
    <message>
        <source>Each ring&apos;s downloads one after another while writing and rebooting overlap: quicker, but a ring is open while its devices reboot.</source>
        <translation>링마다 다운로드는 하나씩 차례로, 쓰기와 재부팅은 겹쳐서: 더 빠르지만 장치가 재부팅하는 동안 링이 열립니다.</translation>
    </message>
    <message>
        <source>Entry type</source>
        <translation>항목 종류</translation>
    </message>
    <message>
        <source>Entry type number sent with this file</source>
        <translation>이 파일과 함께 보내는 항목 종류 번호</translation>
    </message>
    <message>
        <source>Every device at once, as a sibling&apos;s job does: rings split while their devices reboot.</source>
        <translation>모든 장치를 한꺼번에, 연동 프로그램의 작업처럼: 장치가 재부팅하는 동안 링이 끊어집니다.</translation>
    </message>
    <message>
        <source>File</source>
        <translation>파일</translation>
    </message>
    <message>
        <source>Firmware Update</source>
        <translation>펌웨어 업데이트</translation>
    </message>
    <message>
        <source>Firmware images (*.bin *.img *.fw);;All files (*)</source>
        <translation>펌웨어 이미지 (*.bin *.img *.fw);;모든 파일 (*)</translation>
    </message>
    <message>
        <source>IP</source>
        <translation>IP</translation>
    </message>
    <message>
        <source>Image files</source>
        <translation>이미지 파일</translation>
    </message>
    <message>
        <source>Job type</source>
        <translation>작업 종류</translation>
    </message>
    <message>
        <source>Location</source>
        <translation>위치</translation>
    </message>
    <message>
        <source>MAC</source>
        <translation>MAC</translation>
    </message>
    <message>
        <source>Model</source>
        <translation>모델</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>이름</translation>
    </message>
    <message>
        <source>New version</source>
        <translation>새 버전</translation>
    </message>
    <message>
        <source>One device of each ring at a time, the next only once the ring is closed again, so no ring is ever split.</source>
        <translation>링마다 한 번에 한 장치씩, 링이 다시 닫힌 뒤에야 다음 장치로: 어떤 링도 끊어지지 않습니다.</translation>
    </message>
    <message>
        <source>Order</source>
        <translation>순서</translation>
    </message>
    <message>
        <source>Reason</source>
        <translation>이유</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>제거</translation>
    </message>
    <message>
        <source>Retry failed</source>
        <translation>실패한 장치 재시도</translation>
    </message>
    <message>
        <source>Ring</source>
        <translation>링</translation>
    </message>
    <message>
        <source>Run the same job again for the devices that failed, were not verified or skipped</source>
        <translation>실패했거나 확인되지 않았거나 건너뛴 장치에 같은 작업을 다시 실행합니다</translation>
    </message>
    <message>
        <source>Send anyway</source>
        <translation>그래도 보내기</translation>
    </message>
    <message>
        <source>Served</source>
        <translation>전송량</translation>
    </message>
    <message>
        <source>Skip mismatched</source>
        <translation>맞지 않는 장치 건너뛰기</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>시작</translation>
    </message>
    <message>
        <source>State</source>
        <translation>상태</translation>
    </message>
    <message>
        <source>Stop a ring at its first failure</source>
        <translation>링에서 첫 실패가 나면 그 링을 멈춤</translation>
    </message>
    <message>
        <source>TFTP server: named when the job starts</source>
        <translation>TFTP 서버: 작업을 시작할 때 표시됩니다</translation>
    </message>
    <message>
        <source>The firmware update is still running. Close this window anyway? The devices go on with the job, but their progress is no longer shown.</source>
        <translation>펌웨어 업데이트가 아직 진행 중입니다. 그래도 이 창을 닫을까요? 장치는 작업을 계속하지만 진행 상황은 더 이상 표시되지 않습니다.</translation>
    </message>
    <message>
        <source>The job was not sent: the image does not match every device&apos;s model.</source>
        <translation>작업을 보내지 않았습니다: 이미지가 모든 장치의 모델과 맞지는 않습니다.</translation>
    </message>
    <message>
        <source>The job was not sent: the image matches none of the devices.</source>
        <translation>작업을 보내지 않았습니다: 이미지와 맞는 장치가 없습니다.</translation>
    </message>
    <message>
        <source>The ring&apos;s remaining devices are skipped, so a bad image stops at one</source>
        <translation>링의 남은 장치는 건너뛰므로 잘못된 이미지는 한 장치에서 멈춥니다</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>버전</translation>
    </message>
    <message>
        <source>Version now</source>
        <translation>현재 버전</translation>
    </message>
    <message>
        <source>at a time</source>
        <translation>대씩</translation>
    </message>
</context>
<context>
    <name>kelmora::app::CveyraDlg</name>
    <message>
        <source>%1 devices</source>
        <translation>장치 %1대</translation>
    </message>
    <message>
        <source>%1 of %2 shown</source>
        <translation>%2대 중 %1대 표시</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>도움말(&amp;H)</translation>
    </message>
    <message>
        <source>&amp;Tools</source>
        <translation>도구(&amp;T)</translation>
    </message>
    <message>
        <source>; %1 older frames no longer held</source>
        <translation>; 오래된 프레임 %1개는 더 이상 보관하지 않음</translation>
    </message>
    <message>
        <source>Apply address plan</source>
        <translation>주소 계획 적용</translation>
    </message>
    <message>
        <source>Apply address plan…</source>
        <translation>주소 계획 적용…</translation>
    </message>
    <message>
        <source>Auto IP Address Increment</source>
        <translation>IP 주소 자동 증가</translation>
    </message>
    <message>
        <source>CSV files (*.csv);;All files (*)</source>
        <translation>CSV 파일 (*.csv);;모든 파일 (*)</translation>
    </message>
    <message>
        <source>Choose a network adapter above first.</source>
        <translation>먼저 위에서 네트워크 어댑터를 고르세요.</translation>
    </message>
    <message>
        <source>Commissioning report…</source>
        <translation>시운전 보고서…</translation>
    </message>
    <message>
        <source>Company: </source>
        <translation>회사: </translation>
    </message>
    <message>
        <source>Config</source>
        <translation>설정</translation>
    </message>
    <message>
        <source>Copyright: </source>
        <translation>저작권: </translation>
    </message>
    <message>
        <source>Date:</source>
        <translation>날짜:</translation>
    </message>
    <message>
        <source>Date: </source>
        <translation>날짜: </translation>
    </message>
    <message>
        <source>Description</source>
        <translation>설명</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>장치</translation>
    </message>
    <message>
        <source>Device MacAddress </source>
        <translation>장치 MAC 주소</translation>
    </message>
    <message>
        <source>Devices</source>
        <translation>장치</translation>
    </message>
    <message>
        <source>Export list to CSV</source>
        <translation>목록을 CSV로 내보내기</translation>
    </message>
    <message>
        <source>Export list to CSV…</source>
        <translation>목록을 CSV로 내보내기…</translation>
    </message>
    <message>
        <source>Filter by MAC, IP, model, version or location (Ctrl+F)</source>
        <translation>MAC, IP, 모델, 버전 또는 위치로 거르기 (Ctrl+F)</translation>
    </message>
    <message>
        <source>Firmware Update</source>
        <translation>펌웨어 업데이트</translation>
    </message>
    <message>
        <source>Gateway</source>
        <translation>게이트웨이</translation>
    </message>
    <message>
        <source>Gateway is incomplete: fill in all four numbers before IP Setting.</source>
        <translation>게이트웨이가 완전하지 않습니다: IP 설정 전에 네 숫자를 모두 채우세요.</translation>
    </message>
    <message>
        <source>History</source>
        <translation>기록</translation>
    </message>
    <message>
        <source>IP Address</source>
        <translation>IP 주소</translation>
    </message>
    <message>
        <source>IP Address is incomplete: fill in all four numbers before IP Setting.</source>
        <translation>IP 주소가 완전하지 않습니다: IP 설정 전에 네 숫자를 모두 채우세요.</translation>
    </message>
    <message>
        <source>IP Setting</source>
        <translation>IP 설정</translation>
    </message>
    <message>
        <source>Info</source>
        <translation>정보</translation>
    </message>
    <message>
        <source>Interface</source>
        <translation>인터페이스</translation>
    </message>
    <message>
        <source>Interface&apos;s Desc</source>
        <translation>인터페이스 설명</translation>
    </message>
    <message>
        <source>Invalid</source>
        <translation>사용할 수 없음</translation>
    </message>
    <message>
        <source>Local Network</source>
        <translation>로컬 네트워크</translation>
    </message>
    <message>
        <source>Not Found!</source>
        <translation>찾을 수 없음!</translation>
    </message>
    <message>
        <source>Operator login…</source>
        <translation>운영자 로그인…</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>새로 고침</translation>
    </message>
    <message>
        <source>Ring View…</source>
        <translation>링 보기…</translation>
    </message>
    <message>
        <source>Save capture</source>
        <translation>캡처 저장</translation>
    </message>
    <message>
        <source>Save capture: %1 frames from %2 to %3 (%4 min)</source>
        <translation>캡처 저장: 프레임 %1개, %2부터 %3까지 (%4분)</translation>
    </message>
    <message>
        <source>Save capture…</source>
        <translation>캡처 저장…</translation>
    </message>
    <message>
        <source>ScanStart</source>
        <translation>스캔 시작</translation>
    </message>
    <message>
        <source>ScanStop</source>
        <translation>스캔 중지</translation>
    </message>
    <message>
        <source>Static</source>
        <translation>어댑터</translation>
    </message>
    <message>
        <source>Sub Mask</source>
        <translation>서브넷 마스크</translation>
    </message>
    <message>
        <source>Sub Mask is incomplete: fill in all four numbers before IP Setting.</source>
        <translation>서브넷 마스크가 완전하지 않습니다: IP 설정 전에 네 숫자를 모두 채우세요.</translation>
    </message>
    <message>
        <source>The chosen adapter cannot be used (%1): choose another one.</source>
        <translation>고른 어댑터를 쓸 수 없습니다 (%1): 다른 어댑터를 고르세요.</translation>
    </message>
    <message>
        <source>Ver: </source>
        <translation>버전: </translation>
    </message>
    <message>
        <source>pcapng captures (*.pcapng);;All files (*)</source>
        <translation>pcapng 캡처 (*.pcapng);;모든 파일 (*)</translation>
    </message>
    <message>
        <source>veyra 정보(&amp;A)...</source>
        <translation>veyra 정보(&amp;A)...</translation>
    </message>
</context>
<context>
    <name>kelmora::app::DeviceListView</name>
    <message>
        <source>Copy IP</source>
        <translation>IP 복사</translation>
    </message>
    <message>
        <source>Copy MAC</source>
        <translation>MAC 복사</translation>
    </message>
    <message>
        <source>Copy row</source>
        <translation>행 복사</translation>
    </message>
    <message>
        <source>DeviceType</source>
        <translation>장치 종류</translation>
    </message>
    <message>
        <source>Gateway </source>
        <translation>게이트웨이 </translation>
    </message>
    <message>
        <source>IP Address </source>
        <translation>IP 주소 </translation>
    </message>
    <message>
        <source>Late: no answer within the warning time</source>
        <translation>늦음: 경고 시간 안에 응답 없음</translation>
    </message>
    <message>
        <source>Location </source>
        <translation>위치 </translation>
    </message>
    <message>
        <source>MAC Address </source>
        <translation>MAC 주소 </translation>
    </message>
    <message>
        <source>Mac address </source>
        <translation>포트 MAC 주소 </translation>
    </message>
    <message>
        <source>Mask Address </source>
        <translation>마스크 주소 </translation>
    </message>
    <message>
        <source>Model </source>
        <translation>모델 </translation>
    </message>
    <message>
        <source>No</source>
        <translation>번호</translation>
    </message>
    <message>
        <source>Open web page (http://%1)</source>
        <translation>웹 페이지 열기 (http://%1)</translation>
    </message>
    <message>
        <source>Order </source>
        <translation>순서 </translation>
    </message>
    <message>
        <source>Port </source>
        <translation>포트 </translation>
    </message>
    <message>
        <source>Ring </source>
        <translation>링 </translation>
    </message>
    <message>
        <source>S-Ring </source>
        <translation>S-링 </translation>
    </message>
    <message>
        <source>Show history</source>
        <translation>기록 보기</translation>
    </message>
    <message>
        <source>State </source>
        <translation>상태 </translation>
    </message>
    <message>
        <source>Version </source>
        <translation>버전 </translation>
    </message>
</context>
<context>
    <name>kelmora::app::HistoryPanel</name>
    <message>
        <source>%1 of %2</source>
        <translation>%2건 중 %1건</translation>
    </message>
    <message>
        <source>All categories</source>
        <translation>모든 분류</translation>
    </message>
    <message>
        <source>Category</source>
        <translation>분류</translation>
    </message>
    <message>
        <source>Details</source>
        <translation>세부 내용</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>장치</translation>
    </message>
    <message>
        <source>Device (MAC)</source>
        <translation>장치 (MAC)</translation>
    </message>
    <message>
        <source>Event</source>
        <translation>이벤트</translation>
    </message>
    <message>
        <source>Result</source>
        <translation>결과</translation>
    </message>
    <message>
        <source>Text</source>
        <translation>텍스트</translation>
    </message>
    <message>
        <source>Time</source>
        <translation>시각</translation>
    </message>
</context>
<context>
    <name>kelmora::app::ReportDialog</name>
    <message>
        <source>Changes since:</source>
        <translation>변경 기간 시작:</translation>
    </message>
    <message>
        <source>Choose…</source>
        <translation>선택…</translation>
    </message>
    <message>
        <source>Commissioning report</source>
        <translation>시운전 보고서</translation>
    </message>
    <message>
        <source>File:</source>
        <translation>파일:</translation>
    </message>
    <message>
        <source>HTML files (*.html);;All files (*)</source>
        <translation>HTML 파일 (*.html);;모든 파일 (*)</translation>
    </message>
    <message>
        <source>Plant, hall or line; remembered for the next report</source>
        <translation>공장, 홀 또는 라인; 다음 보고서를 위해 기억합니다</translation>
    </message>
    <message>
        <source>Save commissioning report</source>
        <translation>시운전 보고서 저장</translation>
    </message>
    <message>
        <source>Site:</source>
        <translation>현장:</translation>
    </message>
    <message>
        <source>Write report</source>
        <translation>보고서 쓰기</translation>
    </message>
</context>
<context>
    <name>kelmora::app::RingViewDialog</name>
    <message>
        <source>  late</source>
        <translation>  응답 늦음</translation>
    </message>
    <message>
        <source>%1 ring(s), %2 switch(es)</source>
        <translation>링 %1개, 스위치 %2대</translation>
    </message>
    <message>
        <source>%1 switches</source>
        <translation>스위치 %1대</translation>
    </message>
    <message>
        <source>(no model)</source>
        <translation>(모델 없음)</translation>
    </message>
    <message>
        <source>, %1 broken</source>
        <translation>, %1개 끊어짐</translation>
    </message>
    <message>
        <source>1 switch</source>
        <translation>스위치 1대</translation>
    </message>
    <message>
        <source>; %1 not in a ring. Follows the device list; updated %2.</source>
        <translation>; 링에 속하지 않은 장치 %1대. 장치 목록을 따라갑니다; %2에 갱신.</translation>
    </message>
    <message>
        <source>No ring switch in the device list. The rings are drawn from the Ring, Order and Port columns, which a scan fills with Ordering on (Config). Bad Packet adds the blocking-port marks to S-Ring instead; Config keeps only one of the two on, so pick Ordering for this view and start a scan.</source>
        <translation>장치 목록에 링 스위치가 없습니다. 링은 Ring, Order, Port 열로 그리며, 이 열은 설정에서 Ordering을 켠 스캔이 채웁니다. Bad Packet은 대신 S-Ring에 차단 포트 표시를 더합니다. 설정은 둘 중 하나만 켜 두므로, 이 보기에는 Ordering을 고르고 스캔을 시작하세요.</translation>
    </message>
    <message>
        <source>Not in a ring (%1)</source>
        <translation>링에 속하지 않음 (%1)</translation>
    </message>
    <message>
        <source>Ring View</source>
        <translation>링 보기</translation>
    </message>
    <message>
        <source>late (no answer lately: old state)</source>
        <translation>응답 늦음 (최근 응답 없음: 이전 상태)</translation>
    </message>
    <message>
        <source>link down: the ring is broken</source>
        <translation>링크 끊김: 링이 끊어졌습니다</translation>
    </message>
    <message>
        <source>link forwarding</source>
        <translation>링크 전달 중</translation>
    </message>
    <message>
        <source>no ring</source>
        <translation>링 없음</translation>
    </message>
    <message>
        <source>open point: a port blocks (normal for a closed ring)</source>
        <translation>개방 지점: 포트 하나가 차단 (닫힌 링에서는 정상)</translation>
    </message>
    <message>
        <source>ring master</source>
        <translation>링 마스터</translation>
    </message>
    <message>
        <source>ring port (number): forwarding, blocking, link down</source>
        <translation>링 포트 (번호): 전달, 차단, 링크 끊김</translation>
    </message>
</context>
<context>
    <name>kelmora::dialogs::CConfigDlg</name>
    <message>
        <source>Auto Stop:</source>
        <translation>자동 중지:</translation>
    </message>
    <message>
        <source>Bad Packet</source>
        <translation>Bad Packet</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>취소</translation>
    </message>
    <message>
        <source>Config</source>
        <translation>설정</translation>
    </message>
    <message>
        <source>Delte Time:</source>
        <translation>삭제 시간:</translation>
    </message>
    <message>
        <source>ERPS</source>
        <translation>ERPS</translation>
    </message>
    <message>
        <source>Ordering</source>
        <translation>Ordering</translation>
    </message>
    <message>
        <source>Packet Interval:</source>
        <translation>패킷 간격:</translation>
    </message>
    <message>
        <source>Ring State</source>
        <translation>링 상태</translation>
    </message>
    <message>
        <source>STP</source>
        <translation>STP</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>저장</translation>
    </message>
    <message>
        <source>Scan Option</source>
        <translation>스캔 옵션</translation>
    </message>
    <message>
        <source>Specific Type</source>
        <translation>Specific Type</translation>
    </message>
    <message>
        <source>Sring</source>
        <translation>Sring</translation>
    </message>
    <message>
        <source>View Interval:</source>
        <translation>표시 간격:</translation>
    </message>
    <message>
        <source>Waring Time:</source>
        <translation>경고 시간:</translation>
    </message>
    <message>
        <source>sec</source>
        <translation>초</translation>
    </message>
</context>
<context>
    <name>kelmora::dialogs::CLocalNetworkDlg</name>
    <message>
        <source> (connection &quot;%1&quot;)</source>
        <translation> (연결 &quot;%1&quot;)</translation>
    </message>
    <message>
        <source>Adapter: %1</source>
        <translation>어댑터: %1</translation>
    </message>
    <message>
        <source>Gateway</source>
        <translation>게이트웨이</translation>
    </message>
    <message>
        <source>Gateway is incomplete: fill in all four numbers, or leave all four empty for none.</source>
        <translation>게이트웨이가 완전하지 않습니다: 네 숫자를 모두 채우거나, 없으면 넷 다 비워 두세요.</translation>
    </message>
    <message>
        <source>IP Adress</source>
        <translation>IP 주소</translation>
    </message>
    <message>
        <source>IP Adress is incomplete: fill in all four numbers.</source>
        <translation>IP 주소가 완전하지 않습니다: 네 숫자를 모두 채우세요.</translation>
    </message>
    <message>
        <source>IP Setting</source>
        <translation>IP 설정</translation>
    </message>
    <message>
        <source>Local Network</source>
        <translation>로컬 네트워크</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>확인</translation>
    </message>
    <message>
        <source>Sub Mask</source>
        <translation>서브넷 마스크</translation>
    </message>
    <message>
        <source>Sub Mask is incomplete: fill in all four numbers.</source>
        <translation>서브넷 마스크가 완전하지 않습니다: 네 숫자를 모두 채우세요.</translation>
    </message>
</context>
<context>
    <name>kelmora::dialogs::CLoginDlg</name>
    <message>
        <source>ID:</source>
        <translation>아이디:</translation>
    </message>
    <message>
        <source>Login</source>
        <translation>로그인</translation>
    </message>
    <message>
        <source>Logout</source>
        <translation>로그아웃</translation>
    </message>
    <message>
        <source>PASSWD:</source>
        <translation>비밀번호:</translation>
    </message>
    <message>
        <source>The operator password is still the default: set one with &quot;veyra --set-operator-password&quot;.</source>
        <translation>운영자 비밀번호가 아직 기본값입니다: &quot;veyra --set-operator-password&quot;로 설정하세요.</translation>
    </message>
</context>
</TS>
