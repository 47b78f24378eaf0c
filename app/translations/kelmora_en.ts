<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="en_US">
<context>
    <name>Message</name>
    <message>
        <source>

Send these settings?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>

The new address is already held by another listed device:%1
Setting it creates a duplicate address.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 device(s) written to %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 does not take its reports: skipped until it answers again</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 frame(s) written to %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is too large for an address plan</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot read %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot write %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No device is checked: check the devices to readdress in the list.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No device is checked: check the devices to update in the list.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No frames recorded yet: start a scan first.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>None of the checked rows names a device that can be readdressed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nothing was sent:%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please Check Auto Ip Address Increment</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ready</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ScanStop Device Count:%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Scanning...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Scanning... %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Scanning...Device count:%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Set %1 devices:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Set 1 device:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start Failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stop Failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The capture could not be written: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The checked devices are hidden by the filter: clear the filter to see what is updated.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The checked devices were found by UDP discovery and take no firmware job: check the devices of the link-layer scan.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The plan gives addresses that other listed devices hold:%1

Send these too, creating duplicate addresses?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>gw %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>gw none</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>please check auto stop, minimum value = 20Sec</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>로그아웃 합니다.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>로그인 하였습니다.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>아이디와 비밀번호를 확인하세요.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>이미 프로그램이 실행중입니다.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>kelmora::app::AddressPlanDialog</name>
    <message>
        <source>%1 change(s) sent; watching the next %2 refreshes.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 device(s) planned: %2 to send</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>, %1 cannot be changed by a plan</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>, %1 would create a duplicate address (asked before sending)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>. Nothing is sent until you press Send.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Action</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Applied %1 of %2 so far; refresh %3 of %4 after the send.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Applied %1 of %2; %3 did not take; %4 not seen.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Apply address plan - %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Line</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>MAC</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Now: IP / mask / gateway</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Planned: IP / mask / gateway</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Problem</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Result</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Send</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Send %1 change(s)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The plan has %1 bad line(s). Nothing will be sent while any line is wrong: correct the file and apply it again.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>kelmora::app::CAboutDlg</name>
    <message>
        <source>Kelmora Version 3.0</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Kelmora 정보</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Product release 3.0; program file version %1 (the Info panel&apos;s &quot;Ver:&quot;)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>확인</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>kelmora::app::CFirmwareDlg</name>
    <message>
        <source>%1 device(s) checked. Add the image files, choose the job type and the order, and press Start.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%p% - finished with errors</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add images…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>CPU type</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Choose firmware images</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Devices</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Devices outside rings updated at the same time</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Each ring&apos;s downloads one after another while writing and rebooting overlap: quicker, but a ring is open while its devices reboot.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Entry type</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Entry type number sent with this file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Every device at once, as a sibling&apos;s job does: rings split while their devices reboot.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Firmware Update</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Firmware images (*.bin *.img *.fw);;All files (*)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>IP</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Image files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Job type</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Location</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>MAC</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Model</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New version</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>One device of each ring at a time, the next only once the ring is closed again, so no ring is ever split.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Order</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reason</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Retry failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ring</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Run the same job again for the devices that failed, were not verified or skipped</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Send anyway</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Served</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Skip mismatched</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>State</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stop a ring at its first failure</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>TFTP server: named when the job starts</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The firmware update is still running. Close this window anyway? The devices go on with the job, but their progress is no longer shown.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The job was not sent: the image does not match every device&apos;s model.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The job was not sent: the image matches none of the devices.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The ring&apos;s remaining devices are skipped, so a bad image stops at one</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Version</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Version now</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>at a time</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>kelmora::app::CveyraDlg</name>
    <message>
        <source>%1 devices</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 of %2 shown</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Tools</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Apply address plan</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Apply address plan…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Auto IP Address Increment</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>CSV files (*.csv);;All files (*)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Choose a network adapter above first.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Company: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Config</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copyright: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Date:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Date: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Description</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Device</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Device MacAddress </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Export list to CSV</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Export list to CSV…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Filter by MAC, IP, model, version or location (Ctrl+F)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Firmware Update</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Gateway</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Gateway is incomplete: fill in all four numbers before IP Setting.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>IP Address</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>IP Address is incomplete: fill in all four numbers before IP Setting.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>IP Setting</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Info</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Interface</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Interface&apos;s Desc</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Invalid</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Local Network</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not Found!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ring View…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save capture</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save capture…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ScanStart</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ScanStop</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Static</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sub Mask</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sub Mask is incomplete: fill in all four numbers before IP Setting.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The chosen adapter cannot be used (%1): choose another one.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ver: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>pcapng captures (*.pcapng);;All files (*)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>veyra 정보(&amp;A)...</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>kelmora::app::DeviceListView</name>
    <message>
        <source>Copy IP</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy MAC</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy row</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>DeviceType</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Gateway </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>IP Address </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Location </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>MAC Address </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mac address </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mask Address </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Model </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open web page (http://%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Order </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Port </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ring </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>S-Ring </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>State </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Version </source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>kelmora::app::RingViewDialog</name>
    <message>
        <source>  late</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 ring(s), %2 switch(es)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 switches</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>(no model)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>, %1 broken</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1 switch</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>; %1 not in a ring. Follows the device list; updated %2.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No ring switch in the device list. The rings are drawn from the Ring, Order and Port columns, which a scan fills with Ordering on (Config). Bad Packet adds the blocking-port marks to S-Ring instead; Config keeps only one of the two on, so pick Ordering for this view and start a scan.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not in a ring (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ring View</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>late (no answer lately: old state)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>link down: the ring is broken</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>link forwarding</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>no ring</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>open point: a port blocks (normal for a closed ring)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ring master</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ring port (number): forwarding, blocking, link down</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>kelmora::dialogs::CConfigDlg</name>
    <message>
        <source>Auto Stop:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bad Packet</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Config</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delte Time:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ERPS</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ordering</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Packet Interval:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ring State</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>STP</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Scan Option</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Specific Type</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sring</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>View Interval:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Waring Time:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>sec</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>kelmora::dialogs::CLocalNetworkDlg</name>
    <message>
        <source>Gateway</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Gateway is incomplete: fill in all four numbers, or leave all four empty for none.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>IP Adress</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>IP Adress is incomplete: fill in all four numbers.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>IP Setting</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Local Network</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ok</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sub Mask</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sub Mask is incomplete: fill in all four numbers.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>kelmora::dialogs::CLoginDlg</name>
    <message>
        <source>ID:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Login</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Logout</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>PASSWD:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The operator password is still the default: set one with &quot;veyra --set-operator-password&quot;.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
