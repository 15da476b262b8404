-- soap.lua - wrk script: SOAP POSTs to a SwitchPower:1 control URL.
--
-- Environment: SOAP_ACTION = GetStatus (default), SetTarget or mixed
-- (GetStatus and SetTarget by turns, SetTarget alternating 0 and 1).
-- Every request carries "Connection: close" unless SOAP_KEEPALIVE=1.
-- The path of the URL given to wrk is the control URL.
local service = "urn:schemas-upnp-org:service:SwitchPower:1"
local mode = os.getenv("SOAP_ACTION") or "GetStatus"
local keepalive = os.getenv("SOAP_KEEPALIVE") == "1"

local function envelope(action, args)
  return '<?xml version="1.0"?>\r\n' ..
    '<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" ' ..
    's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>' ..
    '<u:' .. action .. ' xmlns:u="' .. service .. '">' .. args ..
    '</u:' .. action .. '></s:Body></s:Envelope>\r\n'
end

local bodies = {
  get = envelope("GetStatus", ""),
  set0 = envelope("SetTarget", "<newTargetValue>0</newTargetValue>"),
  set1 = envelope("SetTarget", "<newTargetValue>1</newTargetValue>"),
}

local function make(action, body)
  local headers = {
    ["Host"] = wrk.headers["Host"] or (wrk.host .. ":" .. tostring(wrk.port)),
    ["Content-Type"] = 'text/xml; charset="utf-8"',
    ["SOAPACTION"] = '"' .. service .. '#' .. action .. '"',
  }
  if not keepalive then headers["Connection"] = "close" end
  return wrk.format("POST", nil, headers, body)
end

local requests = {}
-- Made once the URL is known (wrk.host, wrk.headers.Host).
init = function(args)
if mode == "SetTarget" then
  requests = { make("SetTarget", bodies.set0), make("SetTarget", bodies.set1) }
elseif mode == "mixed" then
  requests = { make("GetStatus", bodies.get), make("SetTarget", bodies.set1),
               make("GetStatus", bodies.get), make("SetTarget", bodies.set0) }
else
  requests = { make("GetStatus", bodies.get) }
end
end

local n = 0
request = function()
  n = n + 1
  return requests[(n - 1) % #requests + 1]
end

-- Non-2xx answers are counted by wrk itself; a SOAP fault is a 500.
