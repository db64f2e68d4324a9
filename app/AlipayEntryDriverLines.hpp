#pragma once
// Script line that calls the Alipay connector's entries no page calls, as the
// application would: authorisation, the connector's queries, the web-payment
// interception, the wallet service calls and the deduction entry, and the
// hand-over entries that take the wallet's reply URL.
void registerAlipayEntryDriverLines();
