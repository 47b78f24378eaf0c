<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="en_US">
<context>
    <name>Message</name>
    <message>
        <source> · device limit %1 reached: %2 answers of new devices ignored</source>
        <translation> · device limit %1 reached: %2 answers of new devices ignored</translation>
    </message>
    <message>
        <source> · lost since start: %1</source>
        <translation> · lost since start: %1</translation>
    </message>
    <message>
        <source>%1 and left out:</source>
        <translation>%1 and left out:</translation>
    </message>
    <message>
        <source>%1 checked rows are hidden by the filter</source>
        <translation>%1 checked rows are hidden by the filter</translation>
    </message>
    <message>
        <source>%1 device(s) written to %2</source>
        <translation>%1 device(s) written to %2</translation>
    </message>
    <message>
        <source>%1 does not take its reports: skipped until it answers again</source>
        <translation>%1 does not take its reports: skipped until it answers again</translation>
    </message>
    <message>
        <source>%1 frame(s) written to %2</source>
        <translation>%1 frame(s) written to %2</translation>
    </message>
    <message>
        <source>%1 is too large for an address plan</source>
        <translation>%1 is too large for an address plan</translation>
    </message>
    <message>
        <source>%1: they are left out.</source>
        <translation>%1: they are left out.</translation>
    </message>
    <message>
        <source>1 checked row is hidden by the filter</source>
        <translation>1 checked row is hidden by the filter</translation>
    </message>
    <message>
        <source>Cannot read %1: %2</source>
        <translation>Cannot read %1: %2</translation>
    </message>
    <message>
        <source>Cannot write %1: %2</source>
        <translation>Cannot write %1: %2</translation>
    </message>
    <message>
        <source>Cannot write the commissioning report %1: %2</source>
        <translation>Cannot write the commissioning report %1: %2</translation>
    </message>
    <message>
        <source>Commissioning report written to %1 (%2 devices, %3 journal records). Open it now?</source>
        <translation>Commissioning report written to %1 (%2 devices, %3 journal records). Open it now?</translation>
    </message>
    <message>
        <source>Commissioning report: %1</source>
        <translation>Commissioning report: %1</translation>
    </message>
    <message>
        <source>Include the hidden rows…</source>
        <translation>Include the hidden rows…</translation>
    </message>
    <message>
        <source>Live</source>
        <translation>Live</translation>
    </message>
    <message>
        <source>No device is checked: check the devices to readdress in the list.</source>
        <translation>No device is checked: check the devices to readdress in the list.</translation>
    </message>
    <message>
        <source>No device is checked: check the devices to update in the list.</source>
        <translation>No device is checked: check the devices to update in the list.</translation>
    </message>
    <message>
        <source>No frames recorded yet: start a scan first.</source>
        <translation>No frames recorded yet: start a scan first.</translation>
    </message>
    <message>
        <source>None of the checked rows names a device that can be readdressed.</source>
        <translation>None of the checked rows names a device that can be readdressed.</translation>
    </message>
    <message>
        <source>Nothing was sent:%1</source>
        <translation>Nothing was sent:%1</translation>
    </message>
    <message>
        <source>Please Check Auto Ip Address Increment</source>
        <translation>Please Check Auto Ip Address Increment</translation>
    </message>
    <message>
        <source>Please choose a network adapter</source>
        <translation>Please choose a network adapter</translation>
    </message>
    <message>
        <source>Ready</source>
        <translation>Ready</translation>
    </message>
    <message>
        <source>Scan stopped at %1 (%2): the list is not live</source>
        <translation>Scan stopped at %1 (%2): the list is not live</translation>
    </message>
    <message>
        <source>ScanStop Device Count:%1</source>
        <translation>ScanStop Device Count:%1</translation>
    </message>
    <message>
        <source>Scanning...</source>
        <translation>Scanning...</translation>
    </message>
    <message>
        <source>Scanning... %1</source>
        <translation>Scanning... %1</translation>
    </message>
    <message>
        <source>Scanning...Device count:%1</source>
        <translation>Scanning...Device count:%1</translation>
    </message>
    <message>
        <source>Send these settings?</source>
        <translation>Send these settings?</translation>
    </message>
    <message>
        <source>Send these too, creating duplicate addresses?</source>
        <translation>Send these too, creating duplicate addresses?</translation>
    </message>
    <message>
        <source>Set %1 devices (%2 of them hidden by the filter):</source>
        <translation>Set %1 devices (%2 of them hidden by the filter):</translation>
    </message>
    <message>
        <source>Set %1 devices:</source>
        <translation>Set %1 devices:</translation>
    </message>
    <message>
        <source>Set 1 device (%1 of them hidden by the filter):</source>
        <translation>Set 1 device (%1 of them hidden by the filter):</translation>
    </message>
    <message>
        <source>Set 1 device:</source>
        <translation>Set 1 device:</translation>
    </message>
    <message>
        <source>Start Failed</source>
        <translation>Start Failed</translation>
    </message>
    <message>
        <source>Start the firmware update?</source>
        <translation>Start the firmware update?</translation>
    </message>
    <message>
        <source>Stop Failed</source>
        <translation>Stop Failed</translation>
    </message>
    <message>
        <source>The %1 checked rows are all hidden by the filter: clear the filter to see them before IP Setting.</source>
        <translation>The %1 checked rows are all hidden by the filter: clear the filter to see them before IP Setting.</translation>
    </message>
    <message>
        <source>The capture could not be written: %1</source>
        <translation>The capture could not be written: %1</translation>
    </message>
    <message>
        <source>The checked devices are hidden by the filter: clear the filter to see what is updated.</source>
        <translation>The checked devices are hidden by the filter: clear the filter to see what is updated.</translation>
    </message>
    <message>
        <source>The checked devices were found by UDP discovery and take no firmware job: check the devices of the link-layer scan.</source>
        <translation>The checked devices were found by UDP discovery and take no firmware job: check the devices of the link-layer scan.</translation>
    </message>
    <message>
        <source>The job was not sent.</source>
        <translation>The job was not sent.</translation>
    </message>
    <message>
        <source>The new address is already held by another listed device:%1
Setting it creates a duplicate address.</source>
        <translation>The new address is already held by another listed device:%1
Setting it creates a duplicate address.</translation>
    </message>
    <message>
        <source>The plan gives addresses that other listed devices hold:</source>
        <translation>The plan gives addresses that other listed devices hold:</translation>
    </message>
    <message>
        <source>Update %1 devices (%2 of them hidden by the filter):</source>
        <translation>Update %1 devices (%2 of them hidden by the filter):</translation>
    </message>
    <message>
        <source>Update %1 devices:</source>
        <translation>Update %1 devices:</translation>
    </message>
    <message>
        <source>Update 1 device (%1 of them hidden by the filter):</source>
        <translation>Update 1 device (%1 of them hidden by the filter):</translation>
    </message>
    <message>
        <source>Update 1 device:</source>
        <translation>Update 1 device:</translation>
    </message>
    <message>
        <source>please check auto stop, minimum value = 20Sec</source>
        <translation>please check auto stop, minimum value = 20Sec</translation>
    </message>
    <message>
        <source>로그아웃 합니다.</source>
        <translation>Logged out.</translation>
    </message>
    <message>
        <source>로그인 하였습니다.</source>
        <translation>Logged in.</translation>
    </message>
    <message>
        <source>아이디와 비밀번호를 확인하세요.</source>
        <translation>Check the ID and the password.</translation>
    </message>
    <message>
        <source>이미 프로그램이 실행중입니다.</source>
        <translation>The program is already running.</translation>
    </message>
</context>
<context>
    <name>kelmora::app::AddressPlanDialog</name>
    <message>
        <source>%1 change(s) sent; watching the next %2 refreshes.</source>
        <translation>%1 change(s) sent; watching the next %2 refreshes.</translation>
    </message>
    <message>
        <source>%1 device(s) planned: %2 to send</source>
        <translation>%1 device(s) planned: %2 to send</translation>
    </message>
    <message>
        <source>, %1 cannot be changed by a plan</source>
        <translation>, %1 cannot be changed by a plan</translation>
    </message>
    <message>
        <source>, %1 would create a duplicate address (asked before sending)</source>
        <translation>, %1 would create a duplicate address (asked before sending)</translation>
    </message>
    <message>
        <source>. Nothing is sent until you press Send.</source>
        <translation>. Nothing is sent until you press Send.</translation>
    </message>
    <message>
        <source>Action</source>
        <translation>Action</translation>
    </message>
    <message>
        <source>Apply address plan - %1</source>
        <translation>Apply address plan - %1</translation>
    </message>
    <message>
        <source>Line</source>
        <translation>Line</translation>
    </message>
    <message>
        <source>MAC</source>
        <translation>MAC</translation>
    </message>
    <message>
        <source>Now: IP / mask / gateway</source>
        <translation>Now: IP / mask / gateway</translation>
    </message>
    <message>
        <source>Planned: IP / mask / gateway</source>
        <translation>Planned: IP / mask / gateway</translation>
    </message>
    <message>
        <source>Problem</source>
        <translation>Problem</translation>
    </message>
    <message>
        <source>Result</source>
        <translation>Result</translation>
    </message>
    <message>
        <source>Send</source>
        <translation>Send</translation>
    </message>
    <message>
        <source>Send %1 change(s)</source>
        <translation>Send %1 change(s)</translation>
    </message>
    <message>
        <source>Sent %1: %2 applied so far; %3 unchanged; refresh %4 of %5 after the send.</source>
        <translation>Sent %1: %2 applied so far; %3 unchanged; refresh %4 of %5 after the send.</translation>
    </message>
    <message>
        <source>Sent %1: %2 applied, %3 did not take, %4 not seen; %5 unchanged, %6 not sent.</source>
        <translation>Sent %1: %2 applied, %3 did not take, %4 not seen; %5 unchanged, %6 not sent.</translation>
    </message>
    <message>
        <source>The plan has %1 bad line(s). Nothing will be sent while any line is wrong: correct the file and apply it again.</source>
        <translation>The plan has %1 bad line(s). Nothing will be sent while any line is wrong: correct the file and apply it again.</translation>
    </message>
</context>
<context>
    <name>kelmora::app::CAboutDlg</name>
    <message>
        <source>Kelmora Version 3.0</source>
        <translation>Kelmora Version 3.0</translation>
    </message>
    <message>
        <source>Kelmora 정보</source>
        <translation>About Kelmora</translation>
    </message>
    <message>
        <source>Product release 3.0; program file version %1 (the Info panel&apos;s &quot;Ver:&quot;)</source>
        <translation>Product release 3.0; program file version %1 (the Info panel&apos;s &quot;Ver:&quot;)</translation>
    </message>
    <message>
        <source>확인</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>kelmora::app::CFirmwareDlg</name>
    <message>
        <source>%1 device(s) checked. Add the image files, choose the job type and the order, and press Start.</source>
        <translation>%1 device(s) checked. Add the image files, choose the job type and the order, and press Start.</translation>
    </message>
    <message>
        <source>%p% - finished with errors</source>
        <translation>%p% - finished with errors</translation>
    </message>
    <message>
        <source>Add images…</source>
        <translation>Add images…</translation>
    </message>
    <message>
        <source>CPU type</source>
        <translation>CPU type</translation>
    </message>
    <message>
        <source>Choose firmware images</source>
        <translation>Choose firmware images</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Devices</source>
        <translation>Devices</translation>
    </message>
    <message>
        <source>Devices outside rings updated at the same time</source>
        <translation>Devices outside rings updated at the same time</translation>
    </message>
    <message>
        <source>Each ring&apos;s downloads one after another while writing and rebooting overlap: quicker, but a ring is open while its devices reboot.</source>
        <translation>Each ring&apos;s downloads one after another while writing and rebooting overlap: quicker, but a ring is open while its devices reboot.</translation>
    </message>
    <message>
        <source>Entry type</source>
        <translation>Entry type</translation>
    </message>
    <message>
        <source>Entry type number sent with this file</source>
        <translation>Entry type number sent with this file</translation>
    </message>
    <message>
        <source>Every device at once, as a sibling&apos;s job does: rings split while their devices reboot.</source>
        <translation>Every device at once, as a sibling&apos;s job does: rings split while their devices reboot.</translation>
    </message>
    <message>
        <source>File</source>
        <translation>File</translation>
    </message>
    <message>
        <source>Firmware Update</source>
        <translation>Firmware Update</translation>
    </message>
    <message>
        <source>Firmware images (*.bin *.img *.fw);;All files (*)</source>
        <translation>Firmware images (*.bin *.img *.fw);;All files (*)</translation>
    </message>
    <message>
        <source>IP</source>
        <translation>IP</translation>
    </message>
    <message>
        <source>Image files</source>
        <translation>Image files</translation>
    </message>
    <message>
        <source>Job type</source>
        <translation>Job type</translation>
    </message>
    <message>
        <source>Location</source>
        <translation>Location</translation>
    </message>
    <message>
        <source>MAC</source>
        <translation>MAC</translation>
    </message>
    <message>
        <source>Model</source>
        <translation>Model</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>New version</source>
        <translation>New version</translation>
    </message>
    <message>
        <source>One device of each ring at a time, the next only once the ring is closed again, so no ring is ever split.</source>
        <translation>One device of each ring at a time, the next only once the ring is closed again, so no ring is ever split.</translation>
    </message>
    <message>
        <source>Order</source>
        <translation>Order</translation>
    </message>
    <message>
        <source>Reason</source>
        <translation>Reason</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Remove</translation>
    </message>
    <message>
        <source>Retry failed</source>
        <translation>Retry failed</translation>
    </message>
    <message>
        <source>Ring</source>
        <translation>Ring</translation>
    </message>
    <message>
        <source>Run the same job again for the devices that failed, were not verified or skipped</source>
        <translation>Run the same job again for the devices that failed, were not verified or skipped</translation>
    </message>
    <message>
        <source>Send anyway</source>
        <translation>Send anyway</translation>
    </message>
    <message>
        <source>Served</source>
        <translation>Served</translation>
    </message>
    <message>
        <source>Skip mismatched</source>
        <translation>Skip mismatched</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>State</source>
        <translation>State</translation>
    </message>
    <message>
        <source>Stop a ring at its first failure</source>
        <translation>Stop a ring at its first failure</translation>
    </message>
    <message>
        <source>TFTP server: named when the job starts</source>
        <translation>TFTP server: named when the job starts</translation>
    </message>
    <message>
        <source>The firmware update is still running. Close this window anyway? The devices go on with the job, but their progress is no longer shown.</source>
        <translation>The firmware update is still running. Close this window anyway? The devices go on with the job, but their progress is no longer shown.</translation>
    </message>
    <message>
        <source>The job was not sent: the image does not match every device&apos;s model.</source>
        <translation>The job was not sent: the image does not match every device&apos;s model.</translation>
    </message>
    <message>
        <source>The job was not sent: the image matches none of the devices.</source>
        <translation>The job was not sent: the image matches none of the devices.</translation>
    </message>
    <message>
        <source>The ring&apos;s remaining devices are skipped, so a bad image stops at one</source>
        <translation>The ring&apos;s remaining devices are skipped, so a bad image stops at one</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>Version now</source>
        <translation>Version now</translation>
    </message>
    <message>
        <source>at a time</source>
        <translation>at a time</translation>
    </message>
</context>
<context>
    <name>kelmora::app::CveyraDlg</name>
    <message>
        <source>%1 devices</source>
        <translation>%1 devices</translation>
    </message>
    <message>
        <source>%1 of %2 shown</source>
        <translation>%1 of %2 shown</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>&amp;Tools</source>
        <translation>&amp;Tools</translation>
    </message>
    <message>
        <source>; %1 older frames no longer held</source>
        <translation>; %1 older frames no longer held</translation>
    </message>
    <message>
        <source>Apply address plan</source>
        <translation>Apply address plan</translation>
    </message>
    <message>
        <source>Apply address plan…</source>
        <translation>Apply address plan…</translation>
    </message>
    <message>
        <source>Auto IP Address Increment</source>
        <translation>Auto IP Address Increment</translation>
    </message>
    <message>
        <source>CSV files (*.csv);;All files (*)</source>
        <translation>CSV files (*.csv);;All files (*)</translation>
    </message>
    <message>
        <source>Choose a network adapter above first.</source>
        <translation>Choose a network adapter above first.</translation>
    </message>
    <message>
        <source>Commissioning report…</source>
        <translation>Commissioning report…</translation>
    </message>
    <message>
        <source>Company: </source>
        <translation>Company: </translation>
    </message>
    <message>
        <source>Config</source>
        <translation>Config</translation>
    </message>
    <message>
        <source>Copyright: </source>
        <translation>Copyright: </translation>
    </message>
    <message>
        <source>Date:</source>
        <translation>Date:</translation>
    </message>
    <message>
        <source>Date: </source>
        <translation>Date: </translation>
    </message>
    <message>
        <source>Description</source>
        <translation>Description</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>Device</translation>
    </message>
    <message>
        <source>Device MacAddress </source>
        <translation>Device MacAddress </translation>
    </message>
    <message>
        <source>Devices</source>
        <translation>Devices</translation>
    </message>
    <message>
        <source>Export list to CSV</source>
        <translation>Export list to CSV</translation>
    </message>
    <message>
        <source>Export list to CSV…</source>
        <translation>Export list to CSV…</translation>
    </message>
    <message>
        <source>Filter by MAC, IP, model, version or location (Ctrl+F)</source>
        <translation>Filter by MAC, IP, model, version or location (Ctrl+F)</translation>
    </message>
    <message>
        <source>Firmware Update</source>
        <translation>Firmware Update</translation>
    </message>
    <message>
        <source>Gateway</source>
        <translation>Gateway</translation>
    </message>
    <message>
        <source>Gateway is incomplete: fill in all four numbers before IP Setting.</source>
        <translation>Gateway is incomplete: fill in all four numbers before IP Setting.</translation>
    </message>
    <message>
        <source>History</source>
        <translation>History</translation>
    </message>
    <message>
        <source>IP Address</source>
        <translation>IP Address</translation>
    </message>
    <message>
        <source>IP Address is incomplete: fill in all four numbers before IP Setting.</source>
        <translation>IP Address is incomplete: fill in all four numbers before IP Setting.</translation>
    </message>
    <message>
        <source>IP Setting</source>
        <translation>IP Setting</translation>
    </message>
    <message>
        <source>Info</source>
        <translation>Info</translation>
    </message>
    <message>
        <source>Interface</source>
        <translation>Interface</translation>
    </message>
    <message>
        <source>Interface&apos;s Desc</source>
        <translation>Interface&apos;s Desc</translation>
    </message>
    <message>
        <source>Invalid</source>
        <translation>Invalid</translation>
    </message>
    <message>
        <source>Local Network</source>
        <translation>Local Network</translation>
    </message>
    <message>
        <source>Not Found!</source>
        <translation>Not Found!</translation>
    </message>
    <message>
        <source>Operator login…</source>
        <translation>Operator login…</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>Ring View…</source>
        <translation>Ring View…</translation>
    </message>
    <message>
        <source>Save capture</source>
        <translation>Save capture</translation>
    </message>
    <message>
        <source>Save capture: %1 frames from %2 to %3 (%4 min)</source>
        <translation>Save capture: %1 frames from %2 to %3 (%4 min)</translation>
    </message>
    <message>
        <source>Save capture…</source>
        <translation>Save capture…</translation>
    </message>
    <message>
        <source>ScanStart</source>
        <translation>ScanStart</translation>
    </message>
    <message>
        <source>ScanStop</source>
        <translation>ScanStop</translation>
    </message>
    <message>
        <source>Static</source>
        <translation>Static</translation>
    </message>
    <message>
        <source>Sub Mask</source>
        <translation>Sub Mask</translation>
    </message>
    <message>
        <source>Sub Mask is incomplete: fill in all four numbers before IP Setting.</source>
        <translation>Sub Mask is incomplete: fill in all four numbers before IP Setting.</translation>
    </message>
    <message>
        <source>The chosen adapter cannot be used (%1): choose another one.</source>
        <translation>The chosen adapter cannot be used (%1): choose another one.</translation>
    </message>
    <message>
        <source>Ver: </source>
        <translation>Ver: </translation>
    </message>
    <message>
        <source>pcapng captures (*.pcapng);;All files (*)</source>
        <translation>pcapng captures (*.pcapng);;All files (*)</translation>
    </message>
    <message>
        <source>veyra 정보(&amp;A)...</source>
        <translation>&amp;About veyra...</translation>
    </message>
</context>
<context>
    <name>kelmora::app::DeviceListView</name>
    <message>
        <source>Copy IP</source>
        <translation>Copy IP</translation>
    </message>
    <message>
        <source>Copy MAC</source>
        <translation>Copy MAC</translation>
    </message>
    <message>
        <source>Copy row</source>
        <translation>Copy row</translation>
    </message>
    <message>
        <source>DeviceType</source>
        <translation>DeviceType</translation>
    </message>
    <message>
        <source>Gateway </source>
        <translation>Gateway </translation>
    </message>
    <message>
        <source>IP Address </source>
        <translation>IP Address </translation>
    </message>
    <message>
        <source>Late: no answer within the warning time</source>
        <translation>Late: no answer within the warning time</translation>
    </message>
    <message>
        <source>Location </source>
        <translation>Location </translation>
    </message>
    <message>
        <source>MAC Address </source>
        <translation>MAC Address </translation>
    </message>
    <message>
        <source>Mac address </source>
        <translation>Mac address </translation>
    </message>
    <message>
        <source>Mask Address </source>
        <translation>Mask Address </translation>
    </message>
    <message>
        <source>Model </source>
        <translation>Model </translation>
    </message>
    <message>
        <source>No</source>
        <translation>No</translation>
    </message>
    <message>
        <source>Open web page (http://%1)</source>
        <translation>Open web page (http://%1)</translation>
    </message>
    <message>
        <source>Order </source>
        <translation>Order </translation>
    </message>
    <message>
        <source>Port </source>
        <translation>Port </translation>
    </message>
    <message>
        <source>Ring </source>
        <translation>Ring </translation>
    </message>
    <message>
        <source>S-Ring </source>
        <translation>S-Ring </translation>
    </message>
    <message>
        <source>Show history</source>
        <translation>Show history</translation>
    </message>
    <message>
        <source>State </source>
        <translation>State </translation>
    </message>
    <message>
        <source>Version </source>
        <translation>Version </translation>
    </message>
</context>
<context>
    <name>kelmora::app::HistoryPanel</name>
    <message>
        <source>%1 of %2</source>
        <translation>%1 of %2</translation>
    </message>
    <message>
        <source>All categories</source>
        <translation>All categories</translation>
    </message>
    <message>
        <source>Category</source>
        <translation>Category</translation>
    </message>
    <message>
        <source>Details</source>
        <translation>Details</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>Device</translation>
    </message>
    <message>
        <source>Device (MAC)</source>
        <translation>Device (MAC)</translation>
    </message>
    <message>
        <source>Event</source>
        <translation>Event</translation>
    </message>
    <message>
        <source>Result</source>
        <translation>Result</translation>
    </message>
    <message>
        <source>Text</source>
        <translation>Text</translation>
    </message>
    <message>
        <source>Time</source>
        <translation>Time</translation>
    </message>
</context>
<context>
    <name>kelmora::app::ReportDialog</name>
    <message>
        <source>Changes since:</source>
        <translation>Changes since:</translation>
    </message>
    <message>
        <source>Choose…</source>
        <translation>Choose…</translation>
    </message>
    <message>
        <source>Commissioning report</source>
        <translation>Commissioning report</translation>
    </message>
    <message>
        <source>File:</source>
        <translation>File:</translation>
    </message>
    <message>
        <source>HTML files (*.html);;All files (*)</source>
        <translation>HTML files (*.html);;All files (*)</translation>
    </message>
    <message>
        <source>Plant, hall or line; remembered for the next report</source>
        <translation>Plant, hall or line; remembered for the next report</translation>
    </message>
    <message>
        <source>Save commissioning report</source>
        <translation>Save commissioning report</translation>
    </message>
    <message>
        <source>Site:</source>
        <translation>Site:</translation>
    </message>
    <message>
        <source>Write report</source>
        <translation>Write report</translation>
    </message>
</context>
<context>
    <name>kelmora::app::RingViewDialog</name>
    <message>
        <source>  late</source>
        <translation>  late</translation>
    </message>
    <message>
        <source>%1 ring(s), %2 switch(es)</source>
        <translation>%1 ring(s), %2 switch(es)</translation>
    </message>
    <message>
        <source>%1 switches</source>
        <translation>%1 switches</translation>
    </message>
    <message>
        <source>(no model)</source>
        <translation>(no model)</translation>
    </message>
    <message>
        <source>, %1 broken</source>
        <translation>, %1 broken</translation>
    </message>
    <message>
        <source>1 switch</source>
        <translation>1 switch</translation>
    </message>
    <message>
        <source>; %1 not in a ring. Follows the device list; updated %2.</source>
        <translation>; %1 not in a ring. Follows the device list; updated %2.</translation>
    </message>
    <message>
        <source>No ring switch in the device list. The rings are drawn from the Ring, Order and Port columns, which a scan fills with Ordering on (Config). Bad Packet adds the blocking-port marks to S-Ring instead; Config keeps only one of the two on, so pick Ordering for this view and start a scan.</source>
        <translation>No ring switch in the device list. The rings are drawn from the Ring, Order and Port columns, which a scan fills with Ordering on (Config). Bad Packet adds the blocking-port marks to S-Ring instead; Config keeps only one of the two on, so pick Ordering for this view and start a scan.</translation>
    </message>
    <message>
        <source>Not in a ring (%1)</source>
        <translation>Not in a ring (%1)</translation>
    </message>
    <message>
        <source>Ring View</source>
        <translation>Ring View</translation>
    </message>
    <message>
        <source>late (no answer lately: old state)</source>
        <translation>late (no answer lately: old state)</translation>
    </message>
    <message>
        <source>link down: the ring is broken</source>
        <translation>link down: the ring is broken</translation>
    </message>
    <message>
        <source>link forwarding</source>
        <translation>link forwarding</translation>
    </message>
    <message>
        <source>no ring</source>
        <translation>no ring</translation>
    </message>
    <message>
        <source>open point: a port blocks (normal for a closed ring)</source>
        <translation>open point: a port blocks (normal for a closed ring)</translation>
    </message>
    <message>
        <source>ring master</source>
        <translation>ring master</translation>
    </message>
    <message>
        <source>ring port (number): forwarding, blocking, link down</source>
        <translation>ring port (number): forwarding, blocking, link down</translation>
    </message>
</context>
<context>
    <name>kelmora::dialogs::CConfigDlg</name>
    <message>
        <source>Auto Stop:</source>
        <translation>Auto Stop:</translation>
    </message>
    <message>
        <source>Bad Packet</source>
        <translation>Bad Packet</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Config</source>
        <translation>Config</translation>
    </message>
    <message>
        <source>Delte Time:</source>
        <translation>Delte Time:</translation>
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
        <translation>Packet Interval:</translation>
    </message>
    <message>
        <source>Ring State</source>
        <translation>Ring State</translation>
    </message>
    <message>
        <source>STP</source>
        <translation>STP</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>Scan Option</source>
        <translation>Scan Option</translation>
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
        <translation>View Interval:</translation>
    </message>
    <message>
        <source>Waring Time:</source>
        <translation>Waring Time:</translation>
    </message>
    <message>
        <source>sec</source>
        <translation>sec</translation>
    </message>
</context>
<context>
    <name>kelmora::dialogs::CLocalNetworkDlg</name>
    <message>
        <source> (connection &quot;%1&quot;)</source>
        <translation> (connection &quot;%1&quot;)</translation>
    </message>
    <message>
        <source>Adapter: %1</source>
        <translation>Adapter: %1</translation>
    </message>
    <message>
        <source>Gateway</source>
        <translation>Gateway</translation>
    </message>
    <message>
        <source>Gateway is incomplete: fill in all four numbers, or leave all four empty for none.</source>
        <translation>Gateway is incomplete: fill in all four numbers, or leave all four empty for none.</translation>
    </message>
    <message>
        <source>IP Adress</source>
        <translation>IP Adress</translation>
    </message>
    <message>
        <source>IP Adress is incomplete: fill in all four numbers.</source>
        <translation>IP Adress is incomplete: fill in all four numbers.</translation>
    </message>
    <message>
        <source>IP Setting</source>
        <translation>IP Setting</translation>
    </message>
    <message>
        <source>Local Network</source>
        <translation>Local Network</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>Ok</translation>
    </message>
    <message>
        <source>Sub Mask</source>
        <translation>Sub Mask</translation>
    </message>
    <message>
        <source>Sub Mask is incomplete: fill in all four numbers.</source>
        <translation>Sub Mask is incomplete: fill in all four numbers.</translation>
    </message>
</context>
<context>
    <name>kelmora::dialogs::CLoginDlg</name>
    <message>
        <source>ID:</source>
        <translation>ID:</translation>
    </message>
    <message>
        <source>Login</source>
        <translation>Login</translation>
    </message>
    <message>
        <source>Logout</source>
        <translation>Logout</translation>
    </message>
    <message>
        <source>PASSWD:</source>
        <translation>PASSWD:</translation>
    </message>
    <message>
        <source>The operator password is still the default: set one with &quot;veyra --set-operator-password&quot;.</source>
        <translation>The operator password is still the default: set one with &quot;veyra --set-operator-password&quot;.</translation>
    </message>
</context>
</TS>
